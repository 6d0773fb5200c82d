import QtQuick
import TavrelChat
import TavrelChat.App

// The signed-in area: the account's name and "Log out".
Rectangle {
    objectName: "signedInFrame"
    color: Theme.chat

    Rectangle {
        id: bar
        anchors.left: parent.left
        anchors.right: parent.right
        height: 3.5 * Theme.rem
        color: Theme.sidebar

        Row {
            anchors.left: parent.left
            anchors.leftMargin: Theme.rem
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12

            Avatar {
                anchors.verticalCenter: parent.verticalCenter
                name: App.auth.displayName
                source: App.auth.avatarUrl
            }
            Text {
                objectName: "signedInName"
                anchors.verticalCenter: parent.verticalCenter
                text: App.auth.displayName
                color: Theme.foreground
                font.family: Theme.bodyFont
                font.pixelSize: Theme.textBase
                font.weight: Theme.weightSemibold
            }
        }

        AppButton {
            objectName: "logOutButton"
            anchors.right: parent.right
            anchors.rightMargin: Theme.rem
            anchors.verticalCenter: parent.verticalCenter
            look: "secondary"
            size: "sm"
            text: "Log out"
            onClicked: App.auth.signOut()
        }

        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.border
        }
    }

    Column {
        anchors.centerIn: parent
        spacing: 12

        Logo {
            anchors.horizontalCenter: parent.horizontalCenter
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: App.auth.displayName
            color: Theme.foreground
            font.family: Theme.displayFont
            font.weight: Theme.weightSemibold
            font.pixelSize: Theme.text2xl
        }
    }
}
