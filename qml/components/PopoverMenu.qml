import QtQuick
import QtQuick.Templates as T
import TavrelChat.App

// The common look of drop-down and right-click menus: popover colours with the shadow.
T.Menu {
    id: menu

    property real minimumWidth: 11 * Theme.rem

    implicitWidth: Math.max(minimumWidth, contentItem.implicitWidth + leftPadding + rightPadding)
    implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
    padding: 4
    margins: 0
    modal: false
    dim: false

    delegate: MenuEntry {}

    // Lays the entries out now, so the menu's size is known before it is placed; without this a
    // menu whose entries were just replaced measures empty until the next frame.
    function measure() {
        entryList.forceLayout()
    }

    contentItem: ListView {
        id: entryList
        implicitHeight: contentHeight
        implicitWidth: {
            let widest = 0
            for (let i = 0; i < count; ++i) {
                const item = itemAtIndex(i)
                if (item)
                    widest = Math.max(widest, item.implicitWidth)
            }
            return widest
        }
        model: menu.contentModel
        interactive: Window.window ? contentHeight + menu.topPadding + menu.bottomPadding > menu.height : false
        clip: true
        currentIndex: menu.currentIndex
    }

    background: Item {
        Shadow {
            anchors.fill: frame
            radius: Theme.radiusMd
        }
        Rectangle {
            id: frame
            anchors.fill: parent
            radius: Theme.radiusMd
            color: Theme.popover
            border.width: 1
            border.color: Theme.border
        }
    }
}
