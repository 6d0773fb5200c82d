// Components made by a Loader reach the ids of this file through its context: Qt 6.4 refuses to
// load bound components from a Loader, so these stay unbound.
// qmllint disable unqualified
import QtQuick
import QtQuick.Templates as T
import TavrelChat
import TavrelChat.App
import TavrelChat.Screens

// The open server's members: names in the colour of their highest role, the owner's badge, and a
// menu on each row (click for the drop-down, right-click for the context menu).
Rectangle {
    id: members
    objectName: "memberList"

    required property CommunityContext community
    required property var dialogs

    color: Theme.sidebar

    Text {
        id: heading
        objectName: "memberListHeading"
        x: Theme.rem
        width: parent.width - 2 * Theme.rem
        height: 56
        verticalAlignment: Text.AlignVCenter
        text: "Members — " + members.community.memberCount
        color: Theme.mutedForeground
        font.family: Theme.bodyFont
        font.pixelSize: Theme.textXs
        font.weight: Theme.weightSemibold
        font.letterSpacing: 0.6
        elide: Text.ElideRight
    }

    ListView {
        id: view
        objectName: "memberRows"
        anchors.top: heading.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: members.community.members
        T.ScrollBar.vertical: ThinScrollBar {}

        delegate: T.AbstractButton {
            id: row

            required property string userId
            required property string name
            required property string avatarUrl
            required property string nameColor
            required property bool owner
            required property string detail

            objectName: "member:" + name
            width: view.width
            height: 48
            hoverEnabled: true
            focusPolicy: Qt.StrongFocus
            Accessible.role: Accessible.Button
            Accessible.name: name + ", " + detail

            background: Rectangle {
                x: 8
                width: parent.width - 16
                radius: Theme.radiusSm
                color: row.hovered ? Theme.accent : "transparent"
                FocusRing {
                    target: parent
                    shown: row.visualFocus
                }
            }
            contentItem: Item {
                Avatar {
                    id: avatar
                    x: 16
                    anchors.verticalCenter: parent.verticalCenter
                    size: 32
                    name: row.name
                    source: row.avatarUrl
                }
                Column {
                    anchors.left: avatar.right
                    anchors.leftMargin: 10
                    anchors.right: parent.right
                    anchors.rightMargin: 16
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 1

                    Row {
                        width: parent.width
                        spacing: 6
                        Text {
                            width: Math.min(implicitWidth, parent.width - (row.owner ? 15 : 0))
                            text: row.name
                            color: row.nameColor !== "" ? row.nameColor : Theme.foreground
                            font.family: Theme.bodyFont
                            font.pixelSize: Theme.textSm
                            font.weight: Theme.weightMedium
                            elide: Text.ElideRight
                        }
                        // Only the owner's row carries the badge (and its tooltip).
                        Loader {
                            active: row.owner
                            anchors.verticalCenter: parent.verticalCenter
                            sourceComponent: OwnerBadge {}
                        }
                    }
                    Text {
                        width: parent.width
                        text: row.detail
                        color: Theme.mutedForeground
                        font.family: Theme.bodyFont
                        font.pixelSize: Theme.textXs
                        elide: Text.ElideRight
                    }
                }
            }

            onClicked: members.openMenu(row.userId, false, row)
            TapHandler {
                acceptedButtons: Qt.RightButton
                onTapped: members.openMenu(row.userId, true, null)
            }
        }
    }

    property string menuUserId: ""
    property bool menuRightClick: false

    function openMenu(userId, rightClick, button) {
        const entries = community.memberMenu(userId, rightClick)
        if (entries.length === 0)
            return
        menuUserId = userId
        menuRightClick = rightClick
        menu.entries = entries
        if (button)
            menu.openFrom(button)
        else
            menu.openAtPointer()
    }

    ActionMenu {
        id: menu
        dialogs: members.dialogs
        onChosen: (entry) => members.community.memberAction(members.menuUserId, entry.action, members.menuRightClick)
    }

    Rectangle {
        width: 1
        height: parent.height
        color: Theme.border
    }
}
