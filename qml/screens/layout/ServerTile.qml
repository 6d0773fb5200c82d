// Components made by a Loader reach the ids of this file through its context: Qt 6.4 refuses to
// load bound components from a Loader, so these stay unbound.
// qmllint disable unqualified
import QtQuick
import QtQuick.Templates as T
import TavrelChat
import TavrelChat.App

// One server of the rail: its initials on its colour, ringed while open, with a dot while one of
// its mentions is unread. Right-click opens its menu.
T.AbstractButton {
    id: tile

    required property string serverId
    required property string name
    required property string initials
    required property string tileColor
    required property bool open
    required property bool mentioned

    signal menuRequested()

    objectName: "serverTile:" + name
    implicitWidth: 48
    implicitHeight: 48
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: name

    background: Rectangle {
        radius: Theme.rem
        color: tile.tileColor

        Text {
            anchors.centerIn: parent
            text: tile.initials
            color: Theme.tileText
            font.family: Theme.bodyFont
            font.pixelSize: Theme.textBase
            font.weight: Theme.weightSemibold
        }

        // The open server's ring, drawn inside the tile.
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: "transparent"
            border.width: 2
            border.color: Theme.openServerRing
            visible: tile.open
        }

        Rectangle {
            objectName: "mentionDot"
            visible: tile.mentioned
            width: 12
            height: 12
            radius: 6
            x: parent.width - width + 2
            y: -2
            color: Theme.primary
            border.width: 2
            border.color: Theme.rail
        }

        FocusRing {
            target: parent
            shown: tile.visualFocus
        }
    }

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: tile.menuRequested()
    }

    Loader {
        active: tile.hovered
        sourceComponent: HoverTip {
            target: tile
            text: tile.name
            shown: true
            side: "right"
        }
    }
}
