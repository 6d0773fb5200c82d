import QtQuick
import QtQuick.Templates as T
import TavrelChat.App

// The thin scroll bar of every scrolling region: the foreground colour at 28 percent over a
// transparent track.
T.ScrollBar {
    id: bar

    implicitWidth: 8
    implicitHeight: 8
    padding: 1
    minimumSize: 0.05
    visible: size < 1.0
    policy: T.ScrollBar.AsNeeded

    contentItem: Rectangle {
        implicitWidth: 6
        implicitHeight: 6
        radius: 3
        color: Theme.scrollBar
        opacity: bar.active || bar.hovered ? 1 : 0.6
    }
}
