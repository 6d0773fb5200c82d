import QtQuick
import TavrelChat
import TavrelChat.App

// The one-field form shared by the create-server and join-server dialogs.
ManagedDialog {
    id: dialog

    property alias fieldLabel: field.label
    property alias fieldObjectName: field.inputObjectName
    property alias fieldMaximumLength: field.maximumLength
    property alias fieldInputMethodHints: field.inputMethodHints
    property alias submitObjectName: submitButton.objectName
    property alias errorObjectName: errorLine.objectName

    title: model ? model.title : ""
    description: model ? model.description : ""
    initialFocusItem: field.input

    function submit() {
        if (!dialog.model.submit() && dialog.model.fieldHint !== "")
            field.focusInput()
    }

    Column {
        width: parent.width
        spacing: 16

        FormField {
            id: field
            text: dialog.model ? dialog.model.text : ""
            hint: dialog.model ? dialog.model.fieldHint : ""
            input.onTextEdited: dialog.model.text = input.text
            onAccepted: dialog.submit()
        }

        ErrorLine {
            id: errorLine
            text: dialog.model ? dialog.model.errorText : ""
        }

        AppButton {
            id: submitButton
            anchors.right: parent.right
            text: dialog.model ? dialog.model.submitLabel : ""
            enabled: dialog.model ? !dialog.model.working : false
            onClicked: dialog.submit()
        }
    }
}
