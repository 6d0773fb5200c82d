import QtQuick
import TavrelChat.App

// A voice channel's page before anyone joins: its name and what voice is.
Item {
    id: page
    objectName: "voiceEmptyState"

    property string channelName: ""

    Column {
        anchors.centerIn: parent
        width: Math.min(28 * Theme.rem, page.width - 2 * Theme.rem)
        spacing: 12

        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: page.channelName
            color: Theme.foreground
            font.family: Theme.displayFont
            font.pixelSize: Theme.text2xl
            font.weight: Theme.weightSemibold
            elide: Text.ElideRight
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "Voice connects people in this channel directly, including a screen share. It works best for about four people. There is no relay server, so some networks will not be able to hear or see each other. This does not use a paid voice service."
            color: Theme.mutedForeground
            font.family: Theme.bodyFont
            font.pixelSize: Theme.textSm
            wrapMode: Text.Wrap
        }
    }
}
