// Components made by a Loader reach the ids of this file through its context: Qt 6.4 refuses to
// load bound components from a Loader, so these stay unbound.
// qmllint disable unqualified
import QtQuick
import TavrelChat
import TavrelChat.App
import TavrelChat.Screens
import TavrelChat.Voice

// Who is in a voice channel, under its row: small avatars in roster order, ringed while speaking,
// marked while deafened or sharing a screen. Each one's title says who it is and how they are heard.
// For those who may manage voice, a right-click on someone else's avatar opens the voice menu.
Flow {
    id: strip
    objectName: "voiceRosterStrip"

    property var peers: []
    // The channel list the strip sits in (the open server, the mute list, the voice channels) and
    // the voice channel it shows.
    property ChannelListModel listModel: null
    property string channelId: ""
    property string menuTarget: ""

    function openMenu(userId) {
        const entries = voiceMenu.menuFor(userId)
        if (entries.length === 0)
            return
        strip.menuTarget = userId
        menu.entries = entries
        menu.openAtPointer()
    }

    VoiceMenuModel {
        id: voiceMenu
        app: App
        serverId: strip.listModel && strip.listModel.community ? strip.listModel.community.serverId : ""
        channelId: strip.channelId
        mayManage: strip.listModel && strip.listModel.community ? strip.listModel.community.canManageVoice : false
        mutes: strip.listModel ? strip.listModel.voiceMutes : []
        voiceChannels: strip.listModel ? strip.listModel.voiceChannels : []
        onNotify: (text) => {
            if (strip.listModel && strip.listModel.community)
                strip.listModel.community.notify(text)
        }
        onMutesRead: (mutes) => {
            if (strip.listModel)
                strip.listModel.setVoiceMutes(mutes)
        }
    }

    ActionMenu {
        id: menu
        alignToStart: true
        onChosen: (entry) => voiceMenu.choose(strip.menuTarget, entry.action, entry.channelId)
    }

    spacing: 6
    leftPadding: 36
    rightPadding: 8
    topPadding: 2
    bottomPadding: 4

    Repeater {
        model: strip.peers

        Item {
            id: peer
            required property var modelData

            objectName: "voicePeer:" + modelData.name
            width: 24
            height: 24
            Accessible.role: Accessible.Graphic
            Accessible.name: modelData.title

            Avatar {
                anchors.fill: parent
                size: 24
                name: peer.modelData.name
                source: peer.modelData.avatarUrl
            }
            Rectangle {
                objectName: "voiceSpeaking:" + peer.modelData.name
                anchors.fill: parent
                anchors.margins: -2
                radius: width / 2
                color: "transparent"
                border.width: 2
                border.color: Theme.speakingRing
                visible: peer.modelData.speaking
            }
            Rectangle {
                visible: peer.modelData.deafened
                width: 14
                height: 14
                radius: 7
                x: parent.width - 9
                y: parent.height - 9
                color: Theme.sidebar
                Icon {
                    anchors.centerIn: parent
                    width: 10
                    height: 10
                    name: "headphone-off"
                    color: Theme.destructive
                }
            }
            Rectangle {
                visible: peer.modelData.sharing
                x: -4
                y: -5
                width: live.implicitWidth + 4
                height: live.implicitHeight
                radius: 3
                color: Theme.destructive
                Text {
                    id: live
                    anchors.centerIn: parent
                    text: "LIVE"
                    color: Theme.destructiveForeground
                    font.family: Theme.bodyFont
                    font.pixelSize: 7
                    font.weight: Theme.weightBold
                }
            }

            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.RightButton
                onClicked: strip.openMenu(peer.modelData.userId)
            }

            HoverHandler { id: hover }
            Loader {
                active: hover.hovered
                sourceComponent: HoverTip {
                    target: peer
                    text: peer.modelData.title
                    shown: true
                }
            }
        }
    }
}
