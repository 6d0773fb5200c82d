import QtQuick
import QtQuick.Templates as T
import TavrelChat.App

// A labelled one-line text field, full width, with the hint of a field that was not filled in
// properly beneath it.
Column {
    id: field

    property alias label: labelText.text
    property alias text: input.text
    property alias input: input
    property alias echoMode: input.echoMode
    property alias maximumLength: input.maximumLength
    property alias placeholderText: input.placeholderText
    property alias inputMethodHints: input.inputMethodHints
    property string hint: ""
    property string inputObjectName: ""

    signal accepted()

    spacing: 6
    width: parent ? parent.width : implicitWidth

    function focusInput() { input.forceActiveFocus() }

    Text {
        id: labelText
        visible: text !== ""
        color: Theme.foreground
        font.family: Theme.bodyFont
        font.pixelSize: Theme.textSm
        font.weight: Theme.weightMedium
    }

    T.TextField {
        id: input
        objectName: field.inputObjectName
        width: parent.width
        implicitHeight: 40
        leftPadding: 12
        rightPadding: 12
        verticalAlignment: TextInput.AlignVCenter
        color: Theme.foreground
        placeholderTextColor: Theme.mutedForeground
        selectionColor: Theme.primary
        selectedTextColor: Theme.primaryForeground
        selectByMouse: true
        font.family: Theme.bodyFont
        font.pixelSize: Theme.textSm
        Accessible.name: field.label
        Accessible.description: field.hint
        onAccepted: field.accepted()

        background: Rectangle {
            radius: Theme.radiusMd
            color: Theme.background
            border.width: 1
            border.color: field.hint !== "" ? Theme.destructive : Theme.input
            FocusRing { target: parent; shown: input.activeFocus }
        }

        Text {
            x: input.leftPadding
            anchors.verticalCenter: parent.verticalCenter
            visible: input.text === "" && input.placeholderText !== ""
            text: input.placeholderText
            color: input.placeholderTextColor
            font: input.font
        }
    }

    Text {
        width: parent.width
        visible: field.hint !== ""
        text: field.hint
        color: Theme.destructive
        font.family: Theme.bodyFont
        font.pixelSize: Theme.textXs
        wrapMode: Text.Wrap
        Accessible.role: Accessible.AlertMessage
    }
}
