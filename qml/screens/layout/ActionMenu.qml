pragma ComponentBehavior: Bound

import QtQuick
import TavrelChat
import TavrelChat.App

// A menu filled from entries a view model gives ({action, text, destructive, icon, dialog}). It
// drops down from a button (openFrom) or opens at the pointer (openAtPointer), and hands the chosen
// entry back through chosen(). An entry that opens a dialog the layout cannot show yet is disabled.
PopoverMenu {
    id: menu

    property var entries: []
    property bool alignToStart: false
    // Which dialogs can be opened (see DialogHost); null when every entry can be used.
    property var dialogs: null

    signal chosen(var entry)

    minimumWidth: 11 * Theme.rem

    function usable(entry) {
        return !entry.dialog || !menu.dialogs || menu.dialogs.has(entry.dialog)
    }

    function openFrom(button) {
        minimumWidth = 11 * Theme.rem
        measure()
        const below = button.mapToItem(menu.parent, 0, button.height + 6)
        menu.x = alignToStart ? below.x : below.x + button.width - menu.implicitWidth
        menu.y = below.y
        menu.open()
    }

    // Beside a button at the foot of a column: to its right, bottoms aligned.
    function openBeside(button) {
        minimumWidth = 11 * Theme.rem
        measure()
        const corner = button.mapToItem(menu.parent, button.width + 8, button.height)
        menu.x = corner.x
        menu.y = Qt.binding(() => corner.y - menu.implicitHeight)
        menu.open()
    }

    // Above a button at the foot of a column, aligned to its start.
    function openAbove(button) {
        minimumWidth = 11 * Theme.rem
        measure()
        const corner = button.mapToItem(menu.parent, 8, -6)
        menu.x = corner.x
        menu.y = Qt.binding(() => corner.y - menu.implicitHeight)
        menu.open()
    }

    function openAtPointer() {
        minimumWidth = 12 * Theme.rem
        measure()
        menu.popup()
    }

    Instantiator {
        model: menu.entries
        delegate: MenuEntry {
            required property var modelData
            objectName: "menuEntry:" + modelData.text
            text: modelData.text
            destructive: modelData.destructive === true
            iconName: modelData.icon || ""
        }
        // Wired here, where the menu is in scope, rather than in the delegate.
        onObjectAdded: (index, object) => {
            const entry = object.modelData
            object.enabled = menu.usable(entry)
            object.triggered.connect(() => menu.chosen(entry))
            menu.insertItem(index, object)
        }
        onObjectRemoved: (index, object) => menu.removeItem(object)
    }
}
