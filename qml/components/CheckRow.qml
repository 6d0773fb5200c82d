import QtQuick
import QtQuick.Templates as T
import TavrelChat.App

// A checkbox with its sentence beside it; the sentence wraps.
T.CheckBox {
    id: control

    width: parent ? parent.width : implicitWidth
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: Math.max(indicatorBox.height, label.implicitHeight)
    spacing: 10
    padding: 0
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Accessible.name: text

    indicator: Rectangle {
        id: indicatorBox
        x: 0
        y: 2
        width: 16
        height: 16
        radius: 4
        color: control.checked ? Theme.primary : Theme.background
        border.width: 1
        border.color: control.checked ? Theme.primary : Theme.input

        Icon {
            anchors.centerIn: parent
            visible: control.checked
            name: "check"
            color: Theme.primaryForeground
            stroke: 1.8
        }
        FocusRing { target: parent; shown: control.visualFocus }
    }

    contentItem: Text {
        id: label
        leftPadding: indicatorBox.width + control.spacing
        text: control.text
        color: Theme.foreground
        font.family: Theme.bodyFont
        font.pixelSize: Theme.textSm
        lineHeight: Theme.lineSm
        lineHeightMode: Text.FixedHeight
        wrapMode: Text.Wrap
        verticalAlignment: Text.AlignTop
    }
}
