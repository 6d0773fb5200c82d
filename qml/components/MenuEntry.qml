import QtQuick
import QtQuick.Templates as T
import TavrelChat.App

// One entry of a drop-down or right-click menu; destructive entries are in the destructive colour.
T.MenuItem {
    id: entry

    property bool destructive: false
    // An icon before the text, when the entry has one.
    property string iconName: ""
    readonly property color textColor: destructive ? Theme.destructive
                                                   : highlighted ? Theme.accentForeground : Theme.popoverForeground

    implicitWidth: Math.max(implicitContentWidth + leftPadding + rightPadding, 120)
    implicitHeight: 32
    leftPadding: 8
    rightPadding: 8
    hoverEnabled: true
    opacity: enabled ? 1 : 0.5
    Accessible.name: text

    font.family: Theme.bodyFont
    font.pixelSize: Theme.textSm

    contentItem: Item {
        implicitWidth: label.x + label.implicitWidth
        implicitHeight: label.implicitHeight
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            visible: entry.iconName !== ""
            name: entry.iconName
            color: entry.textColor
        }
        Text {
            id: label
            x: entry.iconName !== "" ? 24 : 0
            width: parent.width - x
            anchors.verticalCenter: parent.verticalCenter
            text: entry.text
            textFormat: Text.PlainText
            font: entry.font
            color: entry.textColor
            elide: Text.ElideRight
        }
    }

    background: Rectangle {
        radius: Theme.radiusSm
        color: entry.highlighted ? Theme.accent : "transparent"
    }
}
