// Components made by a Loader reach the ids of this file through its context: Qt 6.4 refuses to
// load bound components from a Loader, so these stay unbound.
// qmllint disable unqualified
import QtQuick
import TavrelChat.App
import TavrelChat.Screens
import "LucideIcons.js" as Lucide

// The line icons the screens use. "close", "arrow-left", "check" and "chevron-down" are drawn from
// strokes; every other name is a lucide icon (LucideIcons.js) stroked in the same colour.
Item {
    id: icon

    property string name: ""
    property color color: Theme.foreground
    property real stroke: 2

    readonly property var strokeNames: ["close", "arrow-left", "check", "chevron-down"]
    readonly property string lucidePath: strokeNames.indexOf(name) < 0 ? (Lucide.paths[name] || "") : ""

    implicitWidth: 16
    implicitHeight: 16

    PathIcon {
        anchors.fill: parent
        visible: icon.lucidePath !== ""
        path: icon.lucidePath
        color: icon.color
        strokeWidth: icon.stroke
    }

    component Stroke: Rectangle {
        property real length: 10
        property real angle: 0
        width: length
        height: icon.stroke
        radius: icon.stroke / 2
        color: icon.color
        antialiasing: true
        rotation: angle
    }

    // A cross.
    Stroke { visible: icon.name === "close"; anchors.centerIn: parent; length: 14; angle: 45 }
    Stroke { visible: icon.name === "close"; anchors.centerIn: parent; length: 14; angle: -45 }

    // An arrow pointing left.
    Stroke { visible: icon.name === "arrow-left"; anchors.centerIn: parent; length: 12 }
    Stroke {
        visible: icon.name === "arrow-left"; length: 7; angle: -45; transformOrigin: Item.Left
        x: 2; y: parent.height / 2 - height / 2
    }
    Stroke {
        visible: icon.name === "arrow-left"; length: 7; angle: 45; transformOrigin: Item.Left
        x: 2; y: parent.height / 2 - height / 2
    }

    // A tick.
    Stroke {
        visible: icon.name === "check"; length: 5.5; angle: 45; transformOrigin: Item.Left
        x: 2.5; y: 7.5
    }
    Stroke {
        visible: icon.name === "check"; length: 10; angle: -50; transformOrigin: Item.Left
        x: 6; y: 11.5
    }

    // A chevron pointing down.
    Stroke {
        visible: icon.name === "chevron-down"; length: 6.5; angle: 45; transformOrigin: Item.Left
        x: 3.5; y: 5.5
    }
    Stroke {
        visible: icon.name === "chevron-down"; length: 6.5; angle: -45; transformOrigin: Item.Right
        x: 12.5 - width; y: 5.5
    }
}
