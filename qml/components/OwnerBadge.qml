import QtQuick
import QtQuick.Shapes
import QtQuick.Templates as T
import TavrelChat.App

// The small amber drop beside a server creator's name.
Item {
    id: badge

    readonly property real radius: 4.5

    implicitWidth: radius * 2
    implicitHeight: radius * (1 + Math.SQRT2)
    Accessible.role: Accessible.Graphic
    Accessible.name: "Server creator"

    Shape {
        anchors.fill: parent
        antialiasing: true
        preferredRendererType: Shape.CurveRenderer

        ShapePath {
            readonly property real r: badge.radius
            readonly property real cx: r
            readonly property real cy: r * Math.SQRT2
            fillColor: Theme.ownerBadge
            strokeWidth: -1

            startX: cx
            startY: 0
            PathLine { x: cx - r / Math.SQRT2; y: cy - r / Math.SQRT2 }
            PathArc {
                x: cx + r / Math.SQRT2
                y: cy - r / Math.SQRT2
                radiusX: badge.radius
                radiusY: badge.radius
                useLargeArc: true
                direction: PathArc.Counterclockwise
            }
            PathLine { x: cx; y: 0 }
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
