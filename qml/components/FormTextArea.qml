import QtQuick
import QtQuick.Templates as T
import TavrelChat.App

// A labelled text area: the look of a text field with a free height.
Column {
    id: field

    property alias label: labelText.text
    property alias text: area.text
    property alias area: area
    property alias placeholderText: area.placeholderText
    property real areaHeight: 96
    property string hint: ""
    property string areaObjectName: ""
    // Return sends the form (a signal to the screen); Shift+Return starts a new line.
    property bool submitOnReturn: false

    signal accepted()

    spacing: 6
    width: parent ? parent.width : implicitWidth

    function focusInput() { area.forceActiveFocus() }

    function returnPressed(event) {
        if (field.submitOnReturn && !(event.modifiers & Qt.ShiftModifier)) {
            event.accepted = true
            field.accepted()
        } else {
            event.accepted = false
        }
    }

    Text {
        id: labelText
        visible: text !== ""
        color: Theme.foreground
        font.family: Theme.bodyFont
        font.pixelSize: Theme.textSm
        font.weight: Theme.weightMedium
    }

    T.TextArea {
        id: area
        objectName: field.areaObjectName
        width: parent.width
        implicitHeight: Math.max(field.areaHeight, contentHeight + topPadding + bottomPadding)
        padding: 12
        wrapMode: TextEdit.Wrap
        color: Theme.foreground
        placeholderTextColor: Theme.mutedForeground
        selectionColor: Theme.primary
        selectedTextColor: Theme.primaryForeground
        selectByMouse: true
        font.family: Theme.bodyFont
        font.pixelSize: Theme.textSm
        Accessible.name: field.label !== "" ? field.label : field.placeholderText
        Keys.onReturnPressed: (event) => field.returnPressed(event)
        Keys.onEnterPressed: (event) => field.returnPressed(event)

        background: Rectangle {
            radius: Theme.radiusMd
            color: Theme.background
            border.width: 1
            border.color: field.hint !== "" ? Theme.destructive : Theme.input
            FocusRing { target: parent; shown: area.activeFocus }
        }

        Text {
            x: area.leftPadding
            y: area.topPadding
            visible: area.text === "" && area.placeholderText !== ""
            text: area.placeholderText
            color: area.placeholderTextColor
            font: area.font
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
    }
}
