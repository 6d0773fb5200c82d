import QtQuick
import QtQuick.Templates as T
import TavrelChat
import TavrelChat.App
import TavrelChat.Screens

// The open server's column: its header with the server menu, the channel list and the account strip.
Rectangle {
    id: sidebar
    objectName: "channelSidebar"

    required property CommunityContext community
    required property var dialogs

    color: Theme.sidebar

    Item {
        id: header
        width: parent.width
        height: 56

        Text {
            objectName: "serverHeaderName"
            anchors.left: parent.left
            anchors.leftMargin: Theme.rem
            anchors.right: serverMenuButton.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: sidebar.community.serverName
            color: Theme.foreground
            font.family: Theme.bodyFont
            font.pixelSize: Theme.textBase
            font.weight: Theme.weightSemibold
            elide: Text.ElideRight
        }

        IconButton {
            id: serverMenuButton
            objectName: "serverMenuButton"
            anchors.right: parent.right
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            iconName: "settings"
            text: "Server menu"
            onClicked: {
                serverMenu.entries = sidebar.community.headerMenu()
                serverMenu.openFrom(serverMenuButton)
            }
        }

        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.border
        }
    }

    ActionMenu {
        id: serverMenu
        dialogs: sidebar.dialogs
        onChosen: (entry) => sidebar.community.headerAction(entry.action)
    }

    AppButton {
        id: backToServers
        objectName: "backToServersButton"
        visible: sidebar.community.narrow
        anchors.top: header.bottom
        anchors.topMargin: 8
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 8
        look: "secondary"
        size: "sm"
        iconName: "arrow-left"
        text: "Back to servers"
        onClicked: sidebar.community.setDrawer("servers")
    }

    ChannelList {
        anchors.top: backToServers.visible ? backToServers.bottom : header.bottom
        anchors.topMargin: 8
        anchors.bottom: accountStrip.top
        width: parent.width
        community: sidebar.community
        dialogs: sidebar.dialogs
    }

    T.AbstractButton {
        id: accountStrip
        objectName: "accountStrip"
        anchors.bottom: parent.bottom
        width: parent.width
        height: 56
        hoverEnabled: true
        focusPolicy: Qt.StrongFocus
        Accessible.role: Accessible.Button
        Accessible.name: "Account menu"

        background: Rectangle {
            color: accountStrip.hovered ? Theme.accent : "transparent"
            Rectangle {
                anchors.top: parent.top
                width: parent.width
                height: 1
                color: Theme.border
            }
            FocusRing {
                target: parent
                shown: accountStrip.visualFocus
                anchors.margins: 2
            }
        }
        contentItem: Row {
            leftPadding: 12
            spacing: 10
            Avatar {
                anchors.verticalCenter: parent.verticalCenter
                size: 32
                name: App.auth.displayName
                source: App.auth.avatarUrl
            }
            Text {
                objectName: "accountStripName"
                anchors.verticalCenter: parent.verticalCenter
                width: accountStrip.width - 12 - 32 - 10 - 12
                text: App.auth.displayName
                color: Theme.foreground
                font.family: Theme.bodyFont
                font.pixelSize: Theme.textSm
                font.weight: Theme.weightMedium
                elide: Text.ElideRight
            }
        }
        onClicked: {
            stripMenu.entries = sidebar.community.accountMenu(true)
            stripMenu.openAbove(accountStrip)
        }
    }

    ActionMenu {
        id: stripMenu
        alignToStart: true
        dialogs: sidebar.dialogs
        onChosen: (entry) => sidebar.community.accountAction(entry.action)
    }

    Rectangle {
        anchors.right: parent.right
        width: 1
        height: parent.height
        color: Theme.border
    }
}
