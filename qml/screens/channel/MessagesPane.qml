import QtQuick
import QtQuick.Templates as T
import TavrelChat
import TavrelChat.App
import TavrelChat.Screens

// A text or media channel: the message list, the "New messages" pill and the composer. A file
// dropped anywhere on it is attached as if chosen.
Item {
    id: pane
    objectName: "messagesPane"

    required property CommunityContext community
    required property string channelId
    readonly property ChannelViewModel model: vm

    ChannelViewModel {
        id: vm
        objectName: "channelViewModel"
        community: pane.community
        channelId: pane.channelId
    }

    MessageList {
        id: list
        anchors.top: parent.top
        anchors.bottom: composer.top
        width: parent.width
        vm: vm
        community: pane.community
    }

    AppButton {
        objectName: "newMessagesButton"
        visible: vm.showNewMessages
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: composer.top
        anchors.bottomMargin: 12
        size: "sm"
        text: "New messages"
        background: Rectangle {
            radius: height / 2
            color: Theme.primary
        }
        onClicked: vm.jumpToBottom()
    }

    Composer {
        id: composer
        anchors.bottom: parent.bottom
        width: parent.width
        model: vm.composer
        onSend: vm.send()
    }

    DropArea {
        anchors.fill: parent
        onEntered: (drag) => drag.accepted = drag.hasUrls
        onDropped: (drop) => {
            if (drop.hasUrls && drop.urls.length > 0) {
                vm.composer.chooseFile(drop.urls[0])
                drop.acceptProposedAction()
            }
        }
    }

    EditMessageDialog {
        vm: vm
    }
    DeleteMessageDialog {
        vm: vm
    }
}
