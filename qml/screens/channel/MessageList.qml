// The list makes its header from a component outside this file's context, which Qt 6.4 refuses for
// bound components, so these stay unbound.
// qmllint disable unqualified
import QtQuick
import QtQuick.Templates as T
import TavrelChat
import TavrelChat.App
import TavrelChat.Screens

// The channel's messages, newest at the bottom, in a list that makes rows only for what is on
// screen. It follows the bottom while the view model says it is stuck there, tells the view model
// how far the person scrolled, and puts the row that was at the top back in place after earlier
// messages come in.
ListView {
    id: list
    objectName: "messageList"

    required property ChannelViewModel vm
    required property CommunityContext community

    // Positions set here rather than by the person are not reported as scrolling.
    property bool placing: false
    property string anchorId: ""
    property real anchorOffset: 0

    clip: true
    model: vm.messages
    boundsBehavior: Flickable.StopAtBounds
    cacheBuffer: 600
    reuseItems: true
    bottomMargin: 8
    T.ScrollBar.vertical: ThinScrollBar { objectName: "messageScrollBar" }

    function distanceBelow() {
        return contentHeight + bottomMargin - (contentY - originY) - height
    }
    function place(action) {
        placing = true
        action()
        placing = false
    }
    // positionViewAtEnd stops at the last row and leaves the bottom margin below the view: the very
    // end is the margin's end.
    function toBottom() {
        place(() => {
            list.positionViewAtEnd()
            const end = list.originY + list.contentHeight + list.bottomMargin - list.height
            if (end > list.contentY)
                list.contentY = end
        })
    }

    onContentYChanged: if (!placing) vm.scrolled(distanceBelow())
    onContentHeightChanged: if (vm.stuckToBottom) toBottom()
    onHeightChanged: if (vm.stuckToBottom) toBottom()

    Connections {
        target: list.vm
        function onFollowBottom() { list.toBottom() }
        function onKeepAnchor(id) {
            const index = list.vm.messages.indexOfId(id)
            if (index < 0)
                return
            list.place(() => {
                list.positionViewAtIndex(index, ListView.Beginning)
                const item = list.itemAtIndex(index)
                if (item)
                    list.contentY = item.y - list.anchorOffset
            })
        }
    }

    function loadEarlier() {
        let index = indexAt(0, contentY + headerItem.height + 1)
        if (index < 0)
            index = 0
        const item = itemAtIndex(index)
        anchorOffset = item ? item.y - contentY : 0
        vm.loadEarlier(vm.messages.idAt(index))
    }

    // One menu for every row: the same entries from the drop-down button and the right-click.
    function openActions(messageId, button) {
        actions.messageId = messageId
        actions.entries = vm.messageActions(messageId)
        if (button)
            actions.openFrom(button)
        else
            actions.openAtPointer()
    }

    ActionMenu {
        id: actions
        property string messageId: ""
        onChosen: (entry) => list.vm.messageAction(actions.messageId, entry.action)
    }

    header: Item {
        width: list.width
        height: earlier.visible ? earlier.height + 16 : 12
        AppButton {
            id: earlier
            objectName: "loadEarlierButton"
            visible: list.vm.status === "ready" && list.vm.hasMore
            anchors.horizontalCenter: parent.horizontalCenter
            y: 8
            look: "link"
            text: "Load earlier messages"
            enabled: !list.vm.loadingEarlier
            onClicked: list.loadEarlier()
        }
    }

    delegate: MessageRow {
        width: list.width
        vm: list.vm
        community: list.community
        onActionsRequested: (messageId, button) => list.openActions(messageId, button)
    }

    Text {
        objectName: "messageListStatus"
        visible: text !== ""
        anchors.centerIn: parent
        width: parent.width - 2 * Theme.rem
        horizontalAlignment: Text.AlignHCenter
        text: list.vm.statusText
        color: list.vm.status === "error" ? Theme.destructive : Theme.mutedForeground
        font.family: Theme.bodyFont
        font.pixelSize: Theme.textSm
        wrapMode: Text.Wrap
    }
}
