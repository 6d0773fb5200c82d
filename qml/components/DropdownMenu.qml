import QtQuick
import TavrelChat.App

// A menu that drops down from its button: 6 pixels below it, aligned to its end unless asked
// otherwise, at least 11rem wide.
PopoverMenu {
    id: menu

    property bool alignToStart: false

    minimumWidth: 11 * Theme.rem

    function openFrom(button) {
        const below = button.mapToItem(menu.parent, 0, button.height + 6)
        menu.x = alignToStart ? below.x : below.x + button.width - menu.width
        menu.y = below.y
        menu.open()
    }
}
