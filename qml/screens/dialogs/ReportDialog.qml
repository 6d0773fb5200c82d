import QtQuick
import TavrelChat
import TavrelChat.App
import TavrelChat.Screens

// Reports a person or a message. The opener sets the title ("Report " and a name, or "Report")
// and the targets.
ManagedDialog {
    id: dialog
    objectName: "reportDialog"

    property alias reportTitle: vm.title
    property alias targetUserId: vm.targetUserId
    property alias targetMessageId: vm.targetMessageId
    property alias serverId: vm.serverId

    model: vm
    title: vm.title
    description: vm.description
    initialFocusItem: reasonField.area

    ReportDialogModel {
        id: vm
        app: App
    }

    function submit() {
        if (!vm.submit() && vm.fieldHint !== "")
            reasonField.focusInput()
    }

    Column {
        width: parent.width
        spacing: 16

        FormTextArea {
            id: reasonField
            areaObjectName: "reportReasonField"
            label: ""
            placeholderText: ""
            area.Accessible.name: "What happened"
            // Four rows of small text.
            areaHeight: 4 * Theme.lineSm + 24
            submitOnReturn: true
            text: vm.reason
            hint: vm.fieldHint
            area.onTextChanged: if (area.text !== vm.reason) vm.reason = area.text
            onAccepted: dialog.submit()
        }

        ErrorLine {
            objectName: "reportError"
            text: vm.errorText
        }

        AppButton {
            objectName: "sendReportButton"
            anchors.right: parent.right
            text: vm.submitLabel
            enabled: !vm.working
            onClicked: dialog.submit()
        }
    }
}
