import QtQuick
import TavrelChat
import TavrelChat.App

// Shown instead of the signed-in screens to an account banned from the whole platform.
Rectangle {
    objectName: "bannedScreen"
    color: Theme.chat

    Column {
        anchors.centerIn: parent
        width: Math.min(28 * Theme.rem, parent.width - 3 * Theme.rem)
        spacing: Theme.rem

        Logo {
            anchors.horizontalCenter: parent.horizontalCenter
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: App.gate.bannedHeading
            color: Theme.foreground
            font.family: Theme.displayFont
            font.weight: Theme.weightSemibold
            font.pixelSize: Theme.text2xl
            lineHeight: Theme.line2xl
            lineHeightMode: Text.FixedHeight
            wrapMode: Text.Wrap
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            objectName: "banMessage"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: App.gate.banMessage
            color: Theme.mutedForeground
            font.family: Theme.bodyFont
            font.pixelSize: Theme.textBase
            wrapMode: Text.Wrap
        }
        AppButton {
            objectName: "logOutButton"
            anchors.horizontalCenter: parent.horizontalCenter
            look: "secondary"
            text: "Log out"
            onClicked: App.auth.signOut()
        }
    }
}
