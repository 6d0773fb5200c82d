import QtQuick
import TavrelChat
import TavrelChat.App

// Every shared component at once, for looking at (see gallery.cpp).
Window {
    id: window

    property bool showPopups: true
    width: 1100
    height: 760
    visible: true
    color: Theme.chat

    Column {
        x: 24
        y: 24
        spacing: 16

        Repeater {
            model: ["primary", "secondary", "ghost", "destructive", "link"]
            Row {
                required property string modelData
                spacing: 12
                AppButton { look: modelData; size: "sm"; text: modelData + " sm" }
                AppButton { look: modelData; text: modelData + " md" }
                AppButton { look: modelData; size: "icon"; iconName: "close"; text: "Close" }
                AppButton { look: modelData; text: "Disabled"; enabled: false }
            }
        }

        Row {
            spacing: 16
            Avatar { name: "Zoë Ward" }
            Avatar { name: "Bo" ; size: 56 }
            Avatar { name: "Picture"; source: "qrc:/brand/icons/tavrelchat-256.png"; size: 56 }
            Avatar { name: "Wide"; source: "qrc:/brand/logo-dark.png"; size: 56 }
            Row {
                spacing: 6
                Text { text: "Server owner"; color: Theme.foreground; font.family: Theme.bodyFont }
                OwnerBadge { anchors.verticalCenter: parent.verticalCenter }
            }
            Logo {}
        }

        FormField { width: 360; label: "Display name"; hint: "Fill in this field." }
        FormTextArea { width: 360; label: "Note"; placeholderText: "Something longer" }
        ErrorLine { width: 360; text: "That email and password don't match." }
        CheckRow { width: 360; text: "A checkbox"; checked: true }
        AppButton { id: menuButton; look: "secondary"; text: "Menu"; iconName: "chevron-down"; onClicked: menu.openFrom(menuButton) }
    }

    DropdownMenu {
        id: menu
        MenuEntry { text: "Profile and theme" }
        MenuEntry { text: "Copy id" }
        MenuEntry { text: "Leave server"; destructive: true }
    }

    DialogFrame {
        id: dialog
        title: "A new TavrelChat is ready"
        description: "Version 0.5.0 can be installed now."
        Column {
            width: parent.width
            spacing: 12
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                text: "You can keep using this version and update the next time you open TavrelChat."
                color: Theme.popoverForeground
                font.family: Theme.bodyFont
            }
            AppButton { text: "Update now" }
        }
    }

    Timer {
        interval: 50
        running: window.showPopups
        onTriggered: { menu.openFrom(menuButton); dialog.open() }
    }
}
