pragma ComponentBehavior: Bound
import QtQuick
import TavrelChat.App

// The soft shadow under dialogs and menus ("0 18px 50px" in the shadow colour), drawn as layers of
// growing, fading rounded rectangles so it looks the same with every renderer.
Item {
    id: shadow

    property real radius: Theme.radiusXl
    property real blur: Theme.shadowBlur
    property real offsetY: Theme.shadowOffsetY
    property color color: Theme.shadowColor
    property int layers: 10

    // Where every layer overlaps, the layers add up to the colour's own opacity.
    readonly property real layerAlpha: 1 - Math.pow(1 - color.a, 1 / layers)

    Repeater {
        model: shadow.layers

        Rectangle {
            required property int index
            readonly property real spread: shadow.blur / 2 * (index + 1) / shadow.layers

            x: -spread
            y: shadow.offsetY - spread
            width: shadow.width + 2 * spread
            height: shadow.height + 2 * spread
            radius: shadow.radius + spread
            color: Qt.rgba(shadow.color.r, shadow.color.g, shadow.color.b, shadow.layerAlpha)
        }
    }
}
