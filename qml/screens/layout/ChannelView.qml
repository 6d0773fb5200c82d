// Components made by a Loader reach the ids of this file through its context: Qt 6.4 refuses to
// load bound components from a Loader, so these stay unbound.
// qmllint disable unqualified
import QtQuick
import TavrelChat
import TavrelChat.App
import TavrelChat.Screens

// One channel's page, made afresh for every channel opened: its header, then its content.
Rectangle {
    id: view
    objectName: "channelView"

    required property CommunityContext community
    required property string channelId

    // Read again whenever the channel list, the open server or the account changes. The compiled
    // bindings leave out a read whose value goes unused, and with it the update, so every input is
    // used in the expression.
    readonly property var channel: view.community.channelsVersion >= 0
                                   ? view.community.channelInfo(view.channelId) : ({})
    readonly property string unavailable: [view.community.channelsVersion, view.community.hasServer,
                                           view.community.serversReady, App.auth.profileId].length > 0
                                          ? view.community.channelUnavailableText(view.channelId) : ""

    color: Theme.chat

    Text {
        objectName: "channelUnavailable"
        visible: view.unavailable !== ""
        anchors.centerIn: parent
        text: view.unavailable
        color: Theme.mutedForeground
        font.family: Theme.bodyFont
        font.pixelSize: Theme.textSm
    }

    ChannelHeader {
        visible: view.unavailable === ""
        width: parent.width
        community: view.community
        channelName: view.channel.name || ""
        voice: view.channel.kind === "voice"
    }

    // The channel's messages and composer, or its voice page.
    Loader {
        y: 56
        width: parent.width
        height: parent.height - y
        active: view.unavailable === ""
        sourceComponent: ChannelContent {
            community: view.community
            channelId: view.channelId
            channelName: view.channel.name || ""
            kind: view.channel.kind || "text"
        }
    }
}
