import QtQuick
import TavrelChat.App
import TavrelChat.Screens

// "Join a server": finished() hands over the joined server's id. What was typed stays for the next
// opening.
ServerFormDialog {
    objectName: "joinServerDialog"
    form: vm
    fieldLabel: "Invite code"
    fieldObjectName: "joinServerCodeField"
    fieldInputMethodHints: Qt.ImhPreferUppercase | Qt.ImhNoPredictiveText
    submitObjectName: "joinServerButton"
    errorObjectName: "joinServerError"

    JoinServerModel {
        id: vm
        app: App
    }
}
