pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import TavrelChat
import TavrelChat.App
import TavrelChat.Screens

// The roles of the server given by serverId: the new-role form, the roles with their switches,
// who holds each role, and who can see and write in each channel or category.
ManagedDialog {
    id: dialog
    objectName: "rolesDialog"

    property alias serverId: vm.serverId

    model: vm
    title: vm.title
    description: vm.description
    preferredWidth: 40 * Theme.rem
    initialFocusItem: roleNameField.input

    RolesDialogModel {
        id: vm
        app: App
    }

    ConfirmDialog {
        id: confirmDelete
        objectName: "deleteRoleConfirm"
    }

    function createRole() {
        if (!vm.createRole() && vm.fieldHint !== "")
            roleNameField.focusInput()
    }

    Column {
        width: parent.width
        spacing: 20

        // 1. A new role.
        Column {
            width: parent.width
            spacing: 12

            FormField {
                id: roleNameField
                label: "New role"
                inputObjectName: "newRoleNameField"
                placeholderText: "Moderator"
                maximumLength: 32
                text: vm.newRoleName
                hint: vm.fieldHint
                input.onTextEdited: vm.newRoleName = input.text
                onAccepted: dialog.createRole()
            }

            Flow {
                width: parent.width
                spacing: 8

                Repeater {
                    model: vm.colors
                    delegate: T.AbstractButton {
                        id: swatch
                        required property string modelData
                        readonly property bool chosen: vm.chosenColor === modelData
                        objectName: "swatch-" + modelData
                        width: 28
                        height: 28
                        hoverEnabled: true
                        focusPolicy: Qt.StrongFocus
                        checkable: true
                        checked: chosen
                        Accessible.role: Accessible.RadioButton
                        Accessible.name: modelData
                        Accessible.checked: chosen
                        onClicked: vm.chosenColor = modelData

                        background: Rectangle {
                            radius: width / 2
                            color: swatch.modelData
                            border.width: swatch.chosen ? 2 : 0
                            border.color: Theme.popoverForeground
                            FocusRing { target: parent; shown: swatch.visualFocus }
                        }
                        AppToolTip {
                            text: swatch.modelData
                            visible: swatch.hovered
                        }
                    }
                }
            }

            BoundCheck {
                objectName: "roleCanManageVoiceCheck"
                width: parent.width
                text: "Can manage voice (mute, disconnect, move)"
                checked: vm.canManageVoice
                onChangeRequested: (on) => vm.canManageVoice = on
            }
            BoundCheck {
                objectName: "roleCanManageChannelsCheck"
                width: parent.width
                text: "Can manage channels"
                checked: vm.canManageChannels
                onChangeRequested: (on) => vm.canManageChannels = on
            }
            BoundCheck {
                objectName: "roleAllowMentionCheck"
                width: parent.width
                text: "Allow anyone to mention this role"
                checked: vm.allowMention
                onChangeRequested: (on) => vm.allowMention = on
            }

            AppButton {
                objectName: "createRoleButton"
                text: "Create role"
                enabled: !vm.creatingRole
                onClicked: dialog.createRole()
            }
        }

        Separator {}

        // 2. The roles, highest first.
        Column {
            width: parent.width
            spacing: 8

            MutedLine {
                objectName: "noRolesText"
                visible: !vm.hasRoles
                text: vm.noRolesText
            }
            Repeater {
                model: vm.roles
                delegate: Item {
                    id: roleLine
                    required property string key
                    required property string name
                    required property string color
                    required property string flags
                    required property bool allowMention
                    required property bool canManageChannels
                    objectName: "role-" + name
                    width: parent.width
                    height: Math.max(roleName.implicitHeight, deleteRoleButton.height)

                    Row {
                        id: roleName
                        anchors.left: parent.left
                        anchors.right: roleSwitches.left
                        anchors.rightMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        Accessible.role: Accessible.StaticText
                        Accessible.name: roleLine.name + roleLine.flags

                        Text {
                            width: Math.min(implicitWidth, roleName.width - roleFlags.implicitWidth)
                            text: roleLine.name
                            textFormat: Text.PlainText
                            color: roleLine.color
                            font.family: Theme.bodyFont
                            font.pixelSize: Theme.textSm
                            font.weight: Theme.weightSemibold
                            elide: Text.ElideRight
                        }
                        Text {
                            id: roleFlags
                            text: roleLine.flags
                            color: Theme.mutedForeground
                            font.family: Theme.bodyFont
                            font.pixelSize: Theme.textSm
                        }
                    }
                    Row {
                        id: roleSwitches
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 12

                        BoundCheck {
                            objectName: "roleMention-" + roleLine.name
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Anyone can mention"
                            checked: roleLine.allowMention
                            onChangeRequested: (on) => vm.setRoleMentionable(roleLine.key, on)
                        }
                        BoundCheck {
                            objectName: "roleChannels-" + roleLine.name
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Manage channels"
                            checked: roleLine.canManageChannels
                            onChangeRequested: (on) => vm.setRoleManagesChannels(roleLine.key, on)
                        }
                        AppButton {
                            id: deleteRoleButton
                            objectName: "deleteRole-" + roleLine.name
                            look: "secondary"
                            size: "sm"
                            text: "Delete"
                            Accessible.name: "Delete the role " + roleLine.name
                            onClicked: confirmDelete.ask(vm.deleteRoleQuestion(roleLine.key),
                                                         () => vm.deleteRole(roleLine.key))
                        }
                    }
                }
            }
        }

        // 3. Who holds which role.
        Column {
            width: parent.width
            spacing: 12
            visible: vm.hasRoles

            Separator {}
            SectionLabel { text: "Who has each role" }

            Repeater {
                model: vm.members
                delegate: Column {
                    id: holder
                    required property string key
                    required property string name
                    required property var pills
                    objectName: "holder-" + name
                    width: parent.width
                    spacing: 6

                    Text {
                        width: parent.width
                        text: holder.name
                        textFormat: Text.PlainText
                        color: Theme.popoverForeground
                        font.family: Theme.bodyFont
                        font.pixelSize: Theme.textSm
                        font.weight: Theme.weightMedium
                        elide: Text.ElideRight
                    }
                    Flow {
                        width: parent.width
                        spacing: 6

                        Repeater {
                            model: holder.pills
                            delegate: T.AbstractButton {
                                id: pill
                                required property var modelData
                                objectName: "rolePill-" + holder.name + "-" + modelData.name
                                implicitWidth: pillText.implicitWidth + 20
                                implicitHeight: 24
                                hoverEnabled: true
                                focusPolicy: Qt.StrongFocus
                                checkable: false
                                Accessible.role: Accessible.CheckBox
                                Accessible.checked: modelData.held
                                Accessible.name: modelData.name + " for " + holder.name
                                onClicked: vm.toggleMemberRole(holder.key, modelData.roleId)

                                contentItem: Text {
                                    id: pillText
                                    text: pill.modelData.name
                                    textFormat: Text.PlainText
                                    horizontalAlignment: Text.AlignHCenter
                                    verticalAlignment: Text.AlignVCenter
                                    color: pill.modelData.held ? "#ffffff" : Theme.popoverForeground
                                    font.family: Theme.bodyFont
                                    font.pixelSize: Theme.textXs
                                    font.weight: Theme.weightMedium
                                }
                                background: Rectangle {
                                    radius: height / 2
                                    color: pill.modelData.held ? pill.modelData.color
                                                               : pill.hovered ? Theme.accent : "transparent"
                                    border.width: pill.modelData.held ? 0 : 1
                                    border.color: Theme.input
                                    FocusRing { target: parent; shown: pill.visualFocus }
                                }
                            }
                        }
                    }
                }
            }
        }

        Separator {}

        // 4. Who can see a channel.
        Column {
            width: parent.width
            spacing: 12

            SectionLabel { text: "Who can see a channel" }
            MutedLine {
                text: "With no rules, everyone in the server can see it and send. A rule on a channel wins "
                      + "over a rule on its category. The owner can always see everything."
            }
            ChoiceBox {
                objectName: "accessTargetChoice"
                width: parent.width
                accessibleName: "Channel or category"
                model: vm.targets
                textRole: "label"
                valueRole: "key"
                currentIndex: vm.targetIndex
                onActivated: (index) => vm.targetKey = vm.targets[index].key
            }

            Column {
                width: parent.width
                spacing: 8
                visible: vm.hasTarget

                Repeater {
                    model: vm.accessRows
                    delegate: Item {
                        id: accessRow
                        required property string key
                        required property string name
                        required property string color
                        required property bool view
                        required property bool send
                        objectName: "access-" + name
                        width: parent.width
                        height: 28

                        Text {
                            anchors.left: parent.left
                            anchors.right: accessBoxes.left
                            anchors.rightMargin: 12
                            anchors.verticalCenter: parent.verticalCenter
                            text: accessRow.name
                            textFormat: Text.PlainText
                            color: accessRow.color !== "" ? accessRow.color : Theme.popoverForeground
                            font.family: Theme.bodyFont
                            font.pixelSize: Theme.textSm
                            font.weight: Theme.weightMedium
                            elide: Text.ElideRight
                        }
                        Row {
                            id: accessBoxes
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 16

                            BoundCheck {
                                objectName: "accessView-" + accessRow.name
                                text: "View"
                                Accessible.name: "View, " + accessRow.name
                                checked: accessRow.view
                                onChangeRequested: (on) => vm.setView(accessRow.key, on)
                            }
                            BoundCheck {
                                objectName: "accessSend-" + accessRow.name
                                text: "Send"
                                Accessible.name: "Send, " + accessRow.name
                                checked: accessRow.send
                                onChangeRequested: (on) => vm.setSend(accessRow.key, on)
                            }
                        }
                    }
                }

                Row {
                    spacing: 8
                    AppButton {
                        objectName: "saveAccessButton"
                        size: "sm"
                        text: "Save permissions"
                        enabled: !vm.savingAccess
                        onClicked: vm.saveAccess()
                    }
                    AppButton {
                        objectName: "clearAccessButton"
                        look: "secondary"
                        size: "sm"
                        text: "Clear rules for this one"
                        onClicked: vm.clearTarget()
                    }
                }
            }
        }

        // 5. The error line.
        ErrorLine {
            objectName: "rolesError"
            text: vm.errorText
        }
    }
}
