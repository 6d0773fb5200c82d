import QtQuick
import TavrelChat.App
import TavrelChat.Screens

// "/": on the way to the first server, or the empty state of a person in no server.
Item {
    id: home
    objectName: "serverHome"

    required property CommunityContext community

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * Theme.rem, 28 * Theme.rem)
        spacing: 12

        Text {
            objectName: "serverHomeText"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: home.community.homeText
            color: home.community.homeState === "empty" ? Theme.foreground : Theme.mutedForeground
            font.family: home.community.homeState === "empty" ? Theme.displayFont : Theme.bodyFont
            font.pixelSize: home.community.homeState === "empty" ? 2.25 * Theme.rem : Theme.textSm
            font.weight: home.community.homeState === "empty" ? Theme.weightSemibold : Theme.weightNormal
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "serverHomeDetail"
            visible: text !== ""
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: home.community.homeDetail
            color: Theme.mutedForeground
            font.family: Theme.bodyFont
            font.pixelSize: Theme.textSm
            lineHeight: Theme.lineSm
            lineHeightMode: Text.FixedHeight
            wrapMode: Text.Wrap
        }
    }
}
