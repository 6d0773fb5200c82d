import QtQuick
import TavrelChat.App
import TavrelChat.Screens

// "Create a server": finished() hands over the new server's id. What was typed stays for the next
// opening.
ServerFormDialog {
    objectName: "createServerDialog"
    form: vm
    fieldLabel: "Server name"
    fieldObjectName: "createServerNameField"
    fieldMaximumLength: 80
    submitObjectName: "createServerButton"
    errorObjectName: "createServerError"

    CreateServerModel {
        id: vm
        app: App
    }
}
