import QtQuick
import QtQuick.Shapes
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

    Shape {
        anchors.fill: parent
        antialiasing: true

        ShapePath {
            fillColor: Theme.ownerBadge
            strokeWidth: -1

            startX: badge.cx
            startY: 0
            PathLine { x: badge.cx - badge.r / Math.SQRT2; y: badge.cy - badge.r / Math.SQRT2 }
            PathArc {
                x: badge.cx + badge.r / Math.SQRT2
                y: badge.cy - badge.r / Math.SQRT2
                radiusX: badge.radius
                radiusY: badge.radius
                useLargeArc: true
                direction: PathArc.Counterclockwise
            }
            PathLine { x: badge.cx; y: 0 }
        }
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
