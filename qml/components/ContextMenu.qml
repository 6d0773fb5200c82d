import QtQuick
import TavrelChat.App

// A right-click menu: opens at the pointer, at least 12rem wide.
PopoverMenu {
    minimumWidth: 12 * Theme.rem

    function openAtPointer() { popup() }
}
