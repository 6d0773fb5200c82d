import QtQuick
import QtQuick.Templates as T
import TavrelChat.App

// The short label shown under the pointer for an icon-only control.
T.ToolTip {
    id: tip

    x: parent ? (parent.width - implicitWidth) / 2 : 0
    y: parent ? parent.height + 6 : 0
    delay: 500
    timeout: -1
    padding: 6
    leftPadding: 8
    rightPadding: 8
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutsideParent | T.Popup.CloseOnReleaseOutsideParent

    implicitWidth: contentItem.implicitWidth + leftPadding + rightPadding
    implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding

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
