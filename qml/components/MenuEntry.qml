import QtQuick
import QtQuick.Templates as T
import TavrelChat.App

// One entry of a drop-down or right-click menu; destructive entries are in the destructive colour.
T.MenuItem {
    id: entry

    property bool destructive: false

    implicitWidth: Math.max(implicitContentWidth + leftPadding + rightPadding, 120)
    implicitHeight: 32
    leftPadding: 8
    rightPadding: 8
    hoverEnabled: true
    opacity: enabled ? 1 : 0.5
    Accessible.name: text

    font.family: Theme.bodyFont
    font.pixelSize: Theme.textSm

    contentItem: Text {
        text: entry.text
        textFormat: Text.PlainText
        font: entry.font
        color: entry.destructive ? Theme.destructive
                                 : entry.highlighted ? Theme.accentForeground : Theme.popoverForeground
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        radius: Theme.radiusSm
        color: entry.highlighted ? Theme.accent : "transparent"
    }
}
