import QtQuick
import TavrelChat
import TavrelChat.App
import TavrelChat.Screens

// Bans the member given by userId (and displayName) from the server given by serverId.
ManagedDialog {
    id: dialog
    objectName: "banDialog"

    property alias serverId: vm.serverId
    property alias userId: vm.userId
    property alias displayName: vm.displayName

    model: vm
    title: vm.title
    description: vm.description
    initialFocusItem: noteField.area

    BanDialogModel {
        id: vm
        app: App
    }

    Column {
        width: parent.width
        spacing: 16

        FormTextArea {
            id: noteField
            areaObjectName: "banNoteField"
            placeholderText: "Why are you banning them?"
            // Three rows of small text.
            areaHeight: 3 * Theme.lineSm + 24
            submitOnReturn: true
            text: vm.note
            area.onTextChanged: if (area.text !== vm.note) vm.note = area.text
            onAccepted: vm.submit()
        }

        ErrorLine {
            objectName: "banError"
            text: vm.errorText
        }

        AppButton {
            objectName: "banButton"
            anchors.right: parent.right
            look: "destructive"
            text: "Ban from server"
            onClicked: vm.submit()
        }
    }
}
