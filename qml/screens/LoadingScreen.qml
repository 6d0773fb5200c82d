import QtQuick
import TavrelChat
import TavrelChat.App

// Shown while the first answer about the session is awaited.
Rectangle {
    objectName: "loadingScreen"
    color: Theme.chat

    Column {
        anchors.centerIn: parent
        spacing: Theme.rem

        Logo {
            anchors.horizontalCenter: parent.horizontalCenter
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: App.gate.loadingText
            color: Theme.mutedForeground
            font.family: Theme.bodyFont
            font.pixelSize: Theme.textSm
        }
    }
}
