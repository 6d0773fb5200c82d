import QtQuick
import TavrelChat
import TavrelChat.App
import TavrelChat.Screens

// The 56-pixel bar above a channel: the ways to the drawers on narrow windows, the channel's name
// over the server's, and "Members" while the member list does not stand by itself.
Rectangle {
    id: header
    objectName: "channelHeader"

    required property CommunityContext community
    property string channelName: ""
    property bool voice: false

    height: 56
    color: Theme.chat

    Row {
        id: narrowButtons
        visible: header.community.narrow
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6

        AppButton {
            objectName: "channelBackButton"
            look: "secondary"
            size: "sm"
            iconName: "arrow-left"
            text: "Back"
            onClicked: header.community.setDrawer("channels")
        }
        AppButton {
            visible: !header.voice
            look: "ghost"
            size: "sm"
            text: "Servers"
            onClicked: header.community.setDrawer("servers")
        }
        IconButton {
            visible: !header.voice
            iconName: "hash"
            text: "Channels"
            onClicked: header.community.setDrawer("channels")
        }
    }

    Column {
        anchors.left: narrowButtons.visible ? narrowButtons.right : parent.left
        anchors.leftMargin: narrowButtons.visible ? 12 : Theme.rem
        anchors.right: membersButton.visible ? membersButton.left : parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 0

        Text {
            objectName: "channelTitle"
            width: parent.width
            text: (header.voice ? "" : "#") + header.channelName
            color: Theme.foreground
            font.family: Theme.bodyFont
            font.pixelSize: Theme.textBase
            font.weight: Theme.weightSemibold
            elide: Text.ElideRight
        }
        Text {
            width: parent.width
            text: header.community.serverName + (header.voice ? " · Voice" : "")
            color: Theme.mutedForeground
            font.family: Theme.bodyFont
            font.pixelSize: Theme.textXs
            elide: Text.ElideRight
        }
    }

    AppButton {
        id: membersButton
        objectName: "membersButton"
        visible: !header.voice && !header.community.memberListStands
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        look: "ghost"
        size: "sm"
        iconName: "users"
        text: "Members"
        onClicked: header.community.setDrawer("members")
    }

    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Theme.border
    }
}
