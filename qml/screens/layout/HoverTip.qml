import QtQuick
import QtQuick.Templates as T
import TavrelChat.App

// The tooltip of an icon-only control: shown after a short pause while the pointer rests on it.
T.ToolTip {
    id: tip

    property Item target: parent
    property bool shown: false
    // "right" beside the target (for the rail), else above it.
    property string side: "above"

    parent: target
    visible: shown && text !== ""
    delay: 400
    x: side === "right" ? target.width + 8 : (target.width - width) / 2
    y: side === "right" ? (target.height - height) / 2 : -height - 6
    padding: 6
    // The template sizes nothing by itself: without these the tip has no size, so its box is not drawn
    // and its text spills out at the target's corner.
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
