import QtQuick
import TavrelChat
import TavrelChat.App
import TavrelChat.Screens

// "Delete this message?": Keep it, or Delete. Closing it any way drops the target.
DialogFrame {
    id: dialog
    objectName: "deleteMessageDialog"

    required property ChannelViewModel vm

    title: "Delete this message?"
    description: "People in the channel will no longer see it."
    visible: vm.deleteTargetId !== ""
    onClosed: if (vm.deleteTargetId !== "") vm.closeDelete()

    Row {
        anchors.right: parent.right
        spacing: 8
        AppButton {
            look: "secondary"
            text: "Keep it"
            onClicked: dialog.close()
        }
        AppButton {
            objectName: "confirmDeleteButton"
            look: "destructive"
            text: dialog.vm.deleteWorking ? "Deleting…" : "Delete"
            enabled: !dialog.vm.deleteWorking
            onClicked: dialog.vm.confirmDelete()
        }
    }
}
