import QtQuick
import TavrelChat.App

// The 2-pixel ring around a focused control.
Rectangle {
    property Rectangle target
    property bool shown: false

    anchors.fill: target
    anchors.margins: -3
    radius: target ? target.radius + 3 : Theme.radiusMd + 3
    color: "transparent"
    border.width: Theme.focusRingWidth
    border.color: Theme.ring
    visible: shown
}
