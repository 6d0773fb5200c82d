pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Templates as T
import TavrelChat
import TavrelChat.App
import TavrelChat.Screens

// The left column: one tile per server, then create, join and the account menu.
Rectangle {
    id: rail
    objectName: "serverRail"

    required property CommunityContext community
    required property var dialogs

    color: Theme.rail

    ListView {
        id: tiles
        objectName: "serverTiles"
        anchors.top: parent.top
        anchors.topMargin: 12
        anchors.bottom: buttons.top
        anchors.bottomMargin: 12
        width: parent.width
        spacing: 8
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: rail.community.servers
        T.ScrollBar.vertical: ThinScrollBar {}

        delegate: Item {
            required property string serverId
            required property string name
            required property string initials
            required property string tileColor
            required property bool open
            required property bool mentioned

            width: tiles.width
            height: 48

            ServerTile {
                id: tile
                anchors.horizontalCenter: parent.horizontalCenter
                serverId: parent.serverId
                name: parent.name
                initials: parent.initials
                tileColor: parent.tileColor
                open: parent.open
                mentioned: parent.mentioned
                onClicked: rail.community.openServer(serverId)
                onMenuRequested: {
                    tileMenu.serverId = serverId
                    tileMenu.entries = rail.community.serverMenu(serverId)
                    tileMenu.openAtPointer()
                }
            }
        }
    }

    ActionMenu {
        id: tileMenu
        property string serverId: ""
        dialogs: rail.dialogs
        onChosen: (entry) => rail.community.serverAction(serverId, entry.action)
    }

    Column {
        id: buttons
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 12
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 8

        IconButton {
            objectName: "railCreateServer"
            anchors.horizontalCenter: parent.horizontalCenter
            iconName: "plus"
            text: "Create a server"
            tipSide: "right"
            enabled: rail.dialogs.has("createServer")
            onClicked: rail.community.requestDialog("createServer", {})
        }
        IconButton {
            objectName: "railJoinServer"
            anchors.horizontalCenter: parent.horizontalCenter
            iconName: "user-plus"
            text: "Join a server"
            tipSide: "right"
            enabled: rail.dialogs.has("joinServer")
            onClicked: rail.community.requestDialog("joinServer", {})
        }
        T.AbstractButton {
            id: accountButton
            objectName: "accountMenuButton"
            anchors.horizontalCenter: parent.horizontalCenter
            implicitWidth: 40
            implicitHeight: 40
            hoverEnabled: true
            focusPolicy: Qt.StrongFocus
            Accessible.role: Accessible.Button
            Accessible.name: "Account menu"
            contentItem: Avatar {
                size: 36
                name: App.auth.displayName
                source: App.auth.avatarUrl
            }
            background: Rectangle {
                id: accountShape
                color: "transparent"
                radius: width / 2
                FocusRing {
                    target: accountShape
                    shown: accountButton.visualFocus
                }
            }
            onClicked: {
                accountMenu.entries = rail.community.accountMenu(false)
                accountMenu.openBeside(accountButton)
            }
            HoverTip {
                target: accountButton
                text: "Account menu"
                shown: accountButton.hovered
                side: "right"
            }
        }
    }

    ActionMenu {
        id: accountMenu
        alignToStart: true
        dialogs: rail.dialogs
        onChosen: (entry) => rail.community.accountAction(entry.action)
    }
}
