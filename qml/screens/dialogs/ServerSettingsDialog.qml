// The roles dialog is made by a Loader, which Qt 6.4 refuses for bound components, so this file
// stays unbound.
// qmllint disable unqualified
import QtQuick
import TavrelChat
import TavrelChat.App
import TavrelChat.Screens

// The settings of the server given by serverId. Its owner sees the name, the invite code, the
// invites, the bans, the way to the roles and the delete button; anyone else only its name.
ManagedDialog {
    id: dialog
    objectName: "serverSettingsDialog"

    property alias serverId: vm.serverId
    // The layout's roles dialog, opened over this one; without it this dialog makes its own.
    property var rolesDialog: null
    property bool focusPending: false

    model: vm
    title: vm.title
    description: vm.description
    initialFocusItem: vm.isOwner ? nameField.input : null

    onAboutToShow: focusPending = true

    ServerSettingsModel {
        id: vm
        app: App
        onServerChanged: {
            if (dialog.focusPending && vm.loaded && dialog.opened) {
                dialog.focusPending = false
                if (vm.isOwner)
                    nameField.focusInput()
            }
        }
    }

    function openRoles() {
        if (dialog.rolesDialog) {
            dialog.rolesDialog.open()
            return
        }
        ownRoles.active = true
        ownRoles.item.serverId = vm.serverId
        ownRoles.item.open()
    }

    Loader {
        id: ownRoles
        active: false
        sourceComponent: RolesDialog {
            onNotice: (text) => dialog.notice(text)
            onRefreshMembers: dialog.refreshMembers()
        }
    }

    ConfirmDialog {
        id: confirmDelete
        objectName: "deleteServerConfirm"
    }

    Column {
        width: parent.width
        spacing: 20

        Column {
            width: parent.width
            spacing: 20
            visible: vm.isOwner

            // 1. The name.
            Item {
                width: parent.width
                height: nameField.height

                FormField {
                    id: nameField
                    width: parent.width - saveNameButton.width - 8
                    label: "Server name"
                    inputObjectName: "serverNameField"
                    maximumLength: 80
                    text: vm.serverName
                    input.onTextEdited: vm.serverName = input.text
                    onAccepted: vm.saveName()
                }
                AppButton {
                    id: saveNameButton
                    objectName: "saveServerNameButton"
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    size: "sm"
                    // Level with the field's box, whose height is 40 to this button's 32.
                    anchors.bottomMargin: 4
                    text: "Save name"
                    onClicked: vm.saveName()
                }
            }

            Separator {}

            // 2. The server's own invite code.
            Column {
                width: parent.width
                spacing: 8

                SectionLabel { text: "Invite code" }
                Text {
                    objectName: "inviteCodeText"
                    text: vm.inviteCode
                    textFormat: Text.PlainText
                    color: Theme.popoverForeground
                    font.family: Theme.monoFont
                    font.pixelSize: Theme.textXl
                    font.letterSpacing: 0.2 * Theme.textXl
                    Accessible.role: Accessible.StaticText
                    Accessible.name: "Invite code " + vm.inviteCode
                }
                MutedLine { text: "Share this code. Someone chooses Join server and pastes it." }
                Row {
                    spacing: 8
                    AppButton {
                        objectName: "copyCodeButton"
                        look: "secondary"
                        size: "sm"
                        text: vm.copyLabel
                        onClicked: vm.copyCode()
                    }
                    AppButton {
                        objectName: "newCodeButton"
                        look: "secondary"
                        size: "sm"
                        text: "New code"
                        onClicked: vm.newCode()
                    }
                }
            }

            Separator {}

            // 3. Invites with a lifetime and a limit.
            Column {
                width: parent.width
                spacing: 8

                SectionLabel { text: "Invite link" }
                Row {
                    width: parent.width
                    spacing: 8

                    ChoiceBox {
                        id: expiryChoice
                        objectName: "inviteExpiryChoice"
                        width: parent.width - maxUsesField.width - createInviteButton.width - 16
                        accessibleName: "Invite lifetime"
                        model: vm.expiryChoices
                        textRole: "label"
                        valueRole: "key"
                        currentIndex: vm.expiryIndex
                        onActivated: (index) => vm.expiryId = vm.expiryChoices[index].key
                    }
                    FormField {
                        id: maxUsesField
                        width: 6 * Theme.rem
                        spacing: 0
                        inputObjectName: "inviteMaxUsesField"
                        placeholderText: "Max uses"
                        input.Accessible.name: "Max uses"
                        inputMethodHints: Qt.ImhDigitsOnly
                        text: vm.maxUsesText
                        input.onTextEdited: vm.maxUsesText = input.text
                        onAccepted: vm.createInvite()
                    }
                    AppButton {
                        id: createInviteButton
                        objectName: "createInviteButton"
                        anchors.verticalCenter: parent.verticalCenter
                        look: "secondary"
                        size: "sm"
                        text: "Create invite"
                        onClicked: vm.createInvite()
                    }
                }

                MutedLine {
                    objectName: "noInvitesText"
                    visible: vm.invites.count === 0
                    text: "No extra invites yet. The server code above does not expire."
                }
                Repeater {
                    model: vm.invites
                    delegate: Item {
                        id: inviteRow
                        required property string key
                        required property string code
                        required property string detail
                        objectName: "invite-" + code
                        width: parent.width
                        height: Math.max(inviteText.implicitHeight, revokeButton.height)

                        Column {
                            id: inviteText
                            anchors.left: parent.left
                            anchors.right: revokeButton.left
                            anchors.rightMargin: 8
                            anchors.verticalCenter: parent.verticalCenter
                            Text {
                                text: inviteRow.code
                                textFormat: Text.PlainText
                                color: Theme.popoverForeground
                                font.family: Theme.monoFont
                                font.pixelSize: Theme.textSm
                            }
                            MutedLine {
                                objectName: "inviteDetail-" + inviteRow.code
                                font.pixelSize: Theme.textXs
                                lineHeight: Theme.lineXs
                                text: inviteRow.detail
                            }
                        }
                        AppButton {
                            id: revokeButton
                            objectName: "revokeInvite-" + inviteRow.code
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            look: "secondary"
                            size: "sm"
                            text: "Revoke"
                            Accessible.name: "Revoke invite " + inviteRow.code
                            onClicked: vm.revokeInvite(inviteRow.key)
                        }
                    }
                }
            }

            Separator {}

            // 4. Bans.
            Column {
                width: parent.width
                spacing: 8

                SectionLabel { text: "Banned from this server" }
                MutedLine {
                    objectName: "noBansText"
                    visible: vm.bans.count === 0
                    text: "Nobody is banned."
                }
                Repeater {
                    model: vm.bans
                    delegate: Item {
                        id: banRow
                        required property string key
                        required property string name
                        required property string detail
                        objectName: "ban-" + name
                        width: parent.width
                        height: Math.max(banText.implicitHeight, unbanButton.height)

                        Column {
                            id: banText
                            anchors.left: parent.left
                            anchors.right: unbanButton.left
                            anchors.rightMargin: 8
                            anchors.verticalCenter: parent.verticalCenter
                            Text {
                                width: parent.width
                                text: banRow.name
                                textFormat: Text.PlainText
                                color: Theme.popoverForeground
                                font.family: Theme.bodyFont
                                font.pixelSize: Theme.textSm
                                font.weight: Theme.weightMedium
                                elide: Text.ElideRight
                            }
                            MutedLine {
                                font.pixelSize: Theme.textXs
                                lineHeight: Theme.lineXs
                                text: banRow.detail
                            }
                        }
                        AppButton {
                            id: unbanButton
                            objectName: "unban-" + banRow.name
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            look: "secondary"
                            size: "sm"
                            text: "Unban"
                            Accessible.name: "Unban " + banRow.name
                            onClicked: vm.unban(banRow.key)
                        }
                    }
                }
            }

            Separator {}

            // 5 and 6. Roles, and the end of the server.
            Item {
                width: parent.width
                height: rolesButton.height

                AppButton {
                    id: rolesButton
                    objectName: "serverRolesButton"
                    look: "secondary"
                    text: "Roles"
                    onClicked: dialog.openRoles()
                }
                AppButton {
                    objectName: "deleteServerButton"
                    anchors.right: parent.right
                    look: "destructive"
                    text: "Delete server"
                    enabled: !vm.working
                    onClicked: confirmDelete.ask(vm.deleteQuestion, () => vm.deleteServer())
                }
            }
        }

        ErrorLine {
            objectName: "serverSettingsError"
            text: vm.errorText
        }
    }
}
