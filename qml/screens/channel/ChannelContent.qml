// Components made by a Loader reach the ids of this file through its context: Qt 6.4 refuses to
// load bound components from a Loader, so these stay unbound.
// qmllint disable unqualified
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
