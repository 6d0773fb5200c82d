pragma ComponentBehavior: Bound

import QtQuick
import TavrelChat
import TavrelChat.App
import TavrelChat.Screens

// What a channel's page shows under its header: the messages and the composer of a text or media
// channel, or the voice page of a voice channel.
Item {
    id: content
    objectName: "channelContent"

    required property CommunityContext community
    required property string channelId
    required property string channelName
    required property string kind

    Loader {
        anchors.fill: parent
        active: content.kind === "voice"
        sourceComponent: VoicePanel {
            serverId: content.community.serverId
            channelId: content.channelId
            channelName: content.channelName
        }
    }

    Loader {
        anchors.fill: parent
        active: content.kind !== "voice"
        sourceComponent: MessagesPane {
            community: content.community
            channelId: content.channelId
        }
    }
}
