import QtQuick
import TavrelChat
import TavrelChat.Screens

// The one-field form shared by the create-server and join-server dialogs.
ManagedDialog {
    id: dialog

    // The create-server or join-server view model.
    property ServerFormModel form: null

    property alias fieldLabel: field.label
    property alias fieldObjectName: field.inputObjectName
    property alias fieldMaximumLength: field.maximumLength
    property alias fieldInputMethodHints: field.inputMethodHints
    property alias submitObjectName: submitButton.objectName
    property alias errorObjectName: errorLine.objectName

    title: form ? form.title : ""
    description: form ? form.description : ""
    model: form
    initialFocusItem: field.input

    function submit() {
        if (!dialog.form.submit() && dialog.form.fieldHint !== "")
            field.focusInput()
    }

    Column {
        width: parent.width
        spacing: 16

        FormField {
            id: field
            text: dialog.form ? dialog.form.text : ""
            hint: dialog.form ? dialog.form.fieldHint : ""
            input.onTextEdited: dialog.form.text = input.text
            onAccepted: dialog.submit()
        }

        ErrorLine {
            id: errorLine
            text: dialog.form ? dialog.form.errorText : ""
        }

        AppButton {
            id: submitButton
            anchors.right: parent.right
            text: dialog.form ? dialog.form.submitLabel : ""
            enabled: dialog.form ? !dialog.form.working : false
            onClicked: dialog.submit()
        }
    }
}
