import QtQuick
import TavrelChat
import TavrelChat.App
import TavrelChat.Screens

// Adds a category, or renames or deletes the category given by categoryId.
ManagedDialog {
    id: dialog
    objectName: "categoryDialog"

    property alias serverId: vm.serverId
    property alias categoryId: vm.categoryId

    model: vm
    title: vm.title
    description: vm.description
    initialFocusItem: nameField.input

    CategoryDialogModel {
        id: vm
        app: App
    }

    function submit() {
        if (!vm.submit() && vm.fieldHint !== "")
            nameField.focusInput()
    }

    Column {
        width: parent.width
        spacing: 16

        FormField {
            id: nameField
            label: "Name"
            inputObjectName: "categoryNameField"
            text: vm.name
            hint: vm.fieldHint
            input.onTextEdited: vm.name = input.text
            onAccepted: dialog.submit()
        }

        ErrorLine {
            objectName: "categoryDialogError"
            text: vm.errorText
        }

        Item {
            width: parent.width
            height: submitButton.height

            AppButton {
                objectName: "deleteCategoryButton"
                visible: vm.renaming
                look: "destructive"
                text: "Delete"
                onClicked: vm.deleteCategory()
            }
            AppButton {
                id: submitButton
                objectName: "categorySubmitButton"
                anchors.right: parent.right
                text: vm.submitLabel
                onClicked: dialog.submit()
            }
        }
    }
}
