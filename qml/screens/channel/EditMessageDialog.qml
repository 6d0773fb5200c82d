import QtQuick
import TavrelChat
import TavrelChat.App
import TavrelChat.Screens

// "Edit message": the message's text in a four-row area, Cancel and Save. Closing it any way drops
// the target.
DialogFrame {
    id: dialog
    objectName: "editMessageDialog"

    required property ChannelViewModel vm

    title: "Edit message"
    visible: vm.editTargetId !== ""
    onClosed: if (vm.editTargetId !== "") vm.closeEdit()
    onOpened: {
        field.text = vm.editText
        field.area.forceActiveFocus()
        field.area.cursorPosition = field.area.length
    }

    Column {
        width: parent.width
        spacing: 16

        FormTextArea {
            id: field
            objectName: "editMessageField"
            label: ""
            areaHeight: 4 * Theme.lineSm + 24
            area.Accessible.name: "Message text"
            area.onTextChanged: if (field.area.length > 2000) field.area.remove(2000, field.area.length)
        }

        Row {
            anchors.right: parent.right
            spacing: 8
            AppButton {
                look: "secondary"
                text: "Cancel"
                onClicked: dialog.close()
            }
            AppButton {
                objectName: "saveEditButton"
                text: dialog.vm.editWorking ? "Saving…" : "Save"
                enabled: !dialog.vm.editWorking
                onClicked: dialog.vm.saveEdit(field.text)
            }
        }
    }
}
