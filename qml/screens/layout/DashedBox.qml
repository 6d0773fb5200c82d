import QtQuick
import QtQuick.Shapes
import TavrelChat.App

// A rounded box with a dashed outline, for drop zones.
Item {
    id: box

    property color strokeColor: Theme.border
    property color fillColor: "transparent"
    property real radius: Theme.radiusMd

    Rectangle {
        anchors.fill: parent
        radius: box.radius
        color: box.fillColor
    }

    Shape {
        anchors.fill: parent
        antialiasing: true
        ShapePath {
            strokeColor: box.strokeColor
            strokeWidth: 1
            strokeStyle: ShapePath.DashLine
            dashPattern: [4, 3]
            fillColor: "transparent"
            startX: box.radius
            startY: 0.5
            PathLine { x: box.width - box.radius; y: 0.5 }
            PathArc { x: box.width - 0.5; y: box.radius; radiusX: box.radius - 0.5; radiusY: box.radius - 0.5 }
            PathLine { x: box.width - 0.5; y: box.height - box.radius }
            PathArc { x: box.width - box.radius; y: box.height - 0.5; radiusX: box.radius - 0.5; radiusY: box.radius - 0.5 }
            PathLine { x: box.radius; y: box.height - 0.5 }
            PathArc { x: 0.5; y: box.height - box.radius; radiusX: box.radius - 0.5; radiusY: box.radius - 0.5 }
            PathLine { x: 0.5; y: box.radius }
            PathArc { x: box.radius; y: 0.5; radiusX: box.radius - 0.5; radiusY: box.radius - 0.5 }
        }
    }
}
