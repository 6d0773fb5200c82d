import QtQuick
import QtQuick.Templates as T
import TavrelChat.App

// The small amber drop beside a server creator's name.
Item {
    id: badge

    readonly property real radius: 4.5
    // The round part's centre; the tip sits straight above it, where the two tangents meet.
    readonly property real cx: radius
    readonly property real cy: radius * Math.SQRT2
    readonly property real r: radius

    implicitWidth: radius * 2
    implicitHeight: radius * (1 + Math.SQRT2)
    Accessible.role: Accessible.Graphic
    Accessible.name: "Server creator"

    // A circle and, on top of it, a square turned by 45°: its upper corner is the tip, its side corners
    // are where the tangents touch the circle and its lower corner is the circle's centre. Plain
    // rectangles, rather than a path, are cheap to make in every row and are clipped like all else by
    // the software renderer.
    Rectangle {
        x: badge.cx - badge.r
        y: badge.cy - badge.r
        width: 2 * badge.r
        height: width
        radius: badge.r
        color: Theme.ownerBadge
        antialiasing: true
    }
    Rectangle {
        width: badge.r
        height: badge.r
        x: badge.cx - width / 2
        y: badge.cy / 2 - height / 2
        rotation: 45
        color: Theme.ownerBadge
        antialiasing: true
    }

    HoverHandler { id: hover }

    T.ToolTip {
        id: tip
        parent: badge
        visible: hover.hovered
        delay: 400
        text: "Server creator"
        x: (badge.width - width) / 2
        y: -height - 6
        padding: 6
        contentItem: Text {
            text: tip.text
            color: Theme.popoverForeground
            font.family: Theme.bodyFont
            font.pixelSize: Theme.textXs
        }
        background: Rectangle {
            radius: Theme.radiusSm
            color: Theme.popover
            border.width: 1
            border.color: Theme.border
        }
    }
}
