import QtQuick
import TavrelChat
import TavrelChat.App
import TavrelChat.Screens

// Creates a channel (kind and category given by the opener), or renames or deletes the channel
// given by channelId. finished() hands over the new channel's id after creating.
ManagedDialog {
    id: dialog
    objectName: "channelDialog"

    property alias serverId: vm.serverId
    property alias channelId: vm.channelId
    property alias kind: vm.kind
    property alias categoryId: vm.categoryId

    model: vm
    title: vm.title
    description: vm.description
    initialFocusItem: nameField.input

    ChannelDialogModel {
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
            label: "Channel name"
            inputObjectName: "channelNameField"
            text: vm.name
            hint: vm.fieldHint
            input.onTextEdited: vm.name = input.text
            onAccepted: dialog.submit()
        }

        ErrorLine {
            objectName: "channelDialogError"
            text: vm.errorText
        }

        Item {
            width: parent.width
            height: submitButton.height

            AppButton {
                objectName: "deleteChannelButton"
                visible: vm.editing
                look: "destructive"
                text: "Delete channel"
                enabled: !vm.working
                onClicked: vm.deleteChannel()
            }
            AppButton {
                id: submitButton
                objectName: "channelSubmitButton"
                anchors.right: parent.right
                text: vm.submitLabel
                enabled: !vm.working
                onClicked: dialog.submit()
            }
        }
    }
}
