pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Templates as T
import TavrelChat
import TavrelChat.Screens

// The open server's channels under their categories (see ChannelListModel), with the menus of each
// row, of each category's "+" and of the list itself.
Item {
    id: list

    required property CommunityContext community
    required property var dialogs

    readonly property ChannelListModel model: ChannelListModel {
        id: channels
        community: list.community
        onConfirmationRequested: (question, action, id) => confirmation.ask(question, action, id)
    }

    // Right-clicks that reach no row: the list's own menu.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.RightButton
        onClicked: list.openMenu(channels.listMenu(), "")
    }

    ListView {
        id: view
        objectName: "channelList"
        anchors.fill: parent
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: channels
        T.ScrollBar.vertical: ThinScrollBar {}

        delegate: ChannelListEntry {
            width: view.width
            listModel: channels
            onMenuRequested: (rowType, itemId) => list.openMenu(
                rowType === "channel" ? channels.channelMenu(itemId) : channels.categoryMenu(itemId), itemId)
            onAddMenuRequested: (categoryId, button) => {
                list.menuTarget = categoryId
                menu.entries = channels.addMenu(categoryId)
                menu.openFrom(button)
            }
        }
    }

    property string menuTarget: ""

    function openMenu(entries, target) {
        if (entries.length === 0)
            return
        menuTarget = target
        menu.entries = entries
        menu.openAtPointer()
    }

    ActionMenu {
        id: menu
        alignToStart: true
        dialogs: list.dialogs
        onChosen: (entry) => channels.menuAction(entry.action, list.menuTarget, entry.target || "")
    }

    Confirmation {
        id: confirmation
        onAnswered: (action, id) => channels.confirmed(action, id)
    }
}
