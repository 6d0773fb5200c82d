pragma ComponentBehavior: Bound

import QtQuick
import TavrelChat
import TavrelChat.App
import TavrelChat.Screens

// "Your profile": photo, display name, appearance, density, the two switches, the e-mail and
// account id to copy, the blocked people, and the version.
DialogFrame {
    id: dialog
    objectName: "profileDialog"

    property CommunityContext community: null

    title: "Your profile"
    description: "Your email stays private. People see your display name and photo."
    preferredWidth: 36 * Theme.rem
    onAboutToShow: vm.reopen()

    ProfileDialogModel {
        id: vm
        app: App
        community: dialog.community
    }

    component SectionTitle: Text {
        color: Theme.foreground
        font.family: Theme.bodyFont
        font.pixelSize: Theme.textSm
        font.weight: Theme.weightMedium
    }
    component Muted: Text {
        width: parent ? parent.width : implicitWidth
        color: Theme.mutedForeground
        font.family: Theme.bodyFont
        font.pixelSize: Theme.textXs
        wrapMode: Text.Wrap
    }
    component Choices: Row {
        id: choices
        property var options: []
        property string current: ""
        signal picked(string value)
        spacing: 8
        Repeater {
            model: choices.options
            AppButton {
                required property var modelData
                objectName: "choice:" + modelData.label
                size: "sm"
                look: choices.current === modelData.value ? "primary" : "secondary"
                text: modelData.label
                onClicked: choices.picked(modelData.value)
            }
        }
    }

    Column {
        width: parent.width
        spacing: 1.5 * Theme.rem

        Row {
            spacing: 16
            Avatar {
                size: 56
                name: vm.profileName
                source: vm.avatarUrl
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6
                SectionTitle { text: "Profile photo" }
                Row {
                    spacing: 12
                    AppButton {
                        objectName: "choosePhotoButton"
                        look: "secondary"
                        size: "sm"
                        text: "Choose photo"
                        enabled: !vm.working
                        onClicked: photoChooser.open()
                    }
                    AppButton {
                        objectName: "removePhotoButton"
                        visible: vm.hasPhoto
                        anchors.verticalCenter: parent.verticalCenter
                        look: "link"
                        text: "Remove photo"
                        enabled: !vm.working
                        onClicked: vm.removePhoto()
                    }
                }
            }
        }

        Column {
            width: parent.width
            spacing: 8
            FormField {
                id: nameField
                objectName: "displayNameField"
                label: "Display name"
                text: vm.displayName
                maximumLength: 32
                onTextChanged: vm.displayName = text
            }
            AppButton {
                objectName: "saveNameButton"
                text: vm.savingName ? "Saving…" : "Save name"
                enabled: !vm.working
                onClicked: vm.saveName()
            }
        }

        Column {
            width: parent.width
            spacing: 8
            SectionTitle { text: "Theme" }
            Choices {
                options: [{ value: "default", label: "Default" }, { value: "dark", label: "Dark" },
                          { value: "light", label: "Light" }]
                current: vm.choice
                onPicked: (value) => vm.setChoice(value)
            }
            Muted { text: "Default is the original tavrel-green. Dark is near black. Light is unchanged." }
        }

        Column {
            width: parent.width
            spacing: 8
            SectionTitle { text: "Chat density" }
            Choices {
                options: [{ value: "compact", label: "Compact" }, { value: "normal", label: "Normal" },
                          { value: "large", label: "Large" }]
                current: vm.density
                onPicked: (value) => vm.setDensity(value)
            }
        }

        Column {
            width: parent.width
            spacing: 8
            SectionTitle { text: "Voice sounds" }
            Muted { text: "A short tone when someone joins or leaves a voice channel." }
            AppButton {
                objectName: "soundsButton"
                size: "sm"
                look: vm.soundsOn ? "primary" : "secondary"
                text: vm.soundsOn ? "Sounds on" : "Sounds off"
                onClicked: vm.toggleSounds()
            }
        }

        Column {
            width: parent.width
            spacing: 8
            SectionTitle { text: "Mention notifications" }
            Muted { text: "A desktop notice when someone mentions you and TavrelChat is in the background." }
            AppButton {
                objectName: "noticesButton"
                size: "sm"
                look: vm.noticesOn ? "primary" : "secondary"
                text: vm.noticesOn ? "Notifications on" : "Notifications off"
                onClicked: vm.toggleNotices()
            }
        }

        CopyField {
            label: "Sign-in email"
            value: vm.email
            copied: vm.emailCopied
            onCopyRequested: vm.copyEmail()
        }

        CopyField {
            label: "Account id"
            value: vm.accountId
            copied: vm.idCopied
            hint: vm.accountIdHint
            onCopyRequested: vm.copyAccountId()
        }

        Column {
            width: parent.width
            spacing: 8
            SectionTitle { text: "Blocked people" }
            Muted {
                visible: vm.blocked.length === 0
                text: "You have not blocked anyone."
            }
            Repeater {
                model: vm.blocked
                Item {
                    id: blockedRow
                    required property var modelData
                    width: parent.width
                    height: 32
                    Avatar {
                        id: blockedAvatar
                        anchors.verticalCenter: parent.verticalCenter
                        size: 28
                        name: blockedRow.modelData.displayName
                        source: blockedRow.modelData.avatarUrl
                    }
                    Text {
                        anchors.left: blockedAvatar.right
                        anchors.leftMargin: 10
                        anchors.right: unblockButton.left
                        anchors.rightMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        text: blockedRow.modelData.displayName
                        textFormat: Text.PlainText
                        color: Theme.foreground
                        font.family: Theme.bodyFont
                        font.pixelSize: Theme.textSm
                        elide: Text.ElideRight
                    }
                    AppButton {
                        id: unblockButton
                        objectName: "unblock:" + blockedRow.modelData.displayName
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        look: "secondary"
                        size: "sm"
                        text: "Unblock"
                        onClicked: vm.unblock(blockedRow.modelData.id)
                    }
                }
            }
        }

        ErrorLine {
            objectName: "profileError"
            width: parent.width
            text: vm.errorText
        }

        Muted { text: vm.versionLine }
    }

    FileChooser {
        id: photoChooser
        title: "Profile photo"
        nameFilters: ["Pictures (*.png *.jpg *.jpeg *.webp)"]
        onChosen: file => vm.choosePhoto(file)
    }
}
