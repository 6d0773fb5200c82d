import QtQuick
import QtQuick.Templates as T
import TavrelChat
import TavrelChat.App

// An arrow of a feedback card's vote column: muted, or bold in its own colour while it is the
// person's vote.
T.Button {
    id: arrow

    property bool active: false
    property color activeColor: Theme.primary

    implicitWidth: 28
    implicitHeight: 24
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus

    contentItem: Text {
        text: arrow.text
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: arrow.active ? arrow.activeColor : arrow.hovered ? Theme.foreground : Theme.mutedForeground
        font.family: Theme.bodyFont
        font.pixelSize: Theme.textBase
        font.weight: arrow.active ? Theme.weightBold : Theme.weightNormal
    }
    background: Rectangle {
        radius: Theme.radiusSm
        color: arrow.hovered ? Theme.accent : "transparent"
        FocusRing { target: parent; shown: arrow.visualFocus }
    }
}
