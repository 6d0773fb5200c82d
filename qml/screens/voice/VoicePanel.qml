pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import TavrelChat
import TavrelChat.App
import TavrelChat.Voice

// The page of a voice channel, under the channel's header: who is here, the screens to watch, the
// error line and the controls. Leaving the page leaves voice.
Rectangle {
    id: panel
    objectName: "voicePanel"

    property string serverId: ""
    property string channelId: ""
    property string channelName: ""
    readonly property VoicePanelModel model: vm

    color: Theme.chat

    VoicePanelModel {
        id: vm
        app: App
        settings: VoiceSettings
        serverId: panel.serverId
        channelId: panel.channelId
        channelName: panel.channelName
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, column.implicitHeight + 4 * Theme.rem)
        boundsBehavior: Flickable.StopAtBounds
        T.ScrollBar.vertical: ThinScrollBar {}

        Column {
            id: column
            width: Math.min(48 * Theme.rem, scroller.width - 2 * Theme.rem)
            x: (scroller.width - width) / 2
            y: Math.max(2 * Theme.rem, (scroller.height - implicitHeight) / 2)
            spacing: Theme.rem

            readonly property real textWidth: Math.min(28 * Theme.rem, width)

            Text {
                width: column.width
                text: vm.channelName
                horizontalAlignment: Text.AlignHCenter
                color: Theme.foreground
                font.family: Theme.displayFont
                font.pixelSize: Theme.text3xl
                font.weight: Theme.weightSemibold
                wrapMode: Text.Wrap
            }

            Text {
                width: column.textWidth
                anchors.horizontalCenter: parent.horizontalCenter
                text: vm.explanation
                horizontalAlignment: Text.AlignHCenter
                color: Theme.mutedForeground
                font.family: Theme.bodyFont
                font.pixelSize: Theme.textSm
                lineHeight: Theme.lineSm
                lineHeightMode: Text.FixedHeight
                wrapMode: Text.Wrap
            }

            Column {
                objectName: "voiceParticipants"
                width: column.width
                spacing: 0.25 * Theme.rem

                Text {
                    objectName: "voiceSelfLine"
                    width: parent.width
                    text: vm.selfName + " " + vm.selfState
                    horizontalAlignment: Text.AlignHCenter
                    color: vm.selfSpeaking ? Theme.speakingRing : Theme.foreground
                    font.family: Theme.bodyFont
                    font.pixelSize: Theme.textBase
                    font.weight: Theme.weightBold
                    elide: Text.ElideRight
                }
                Repeater {
                    model: vm.peerNames
                    delegate: Text {
                        required property string modelData
                        width: column.width
                        text: modelData
                        horizontalAlignment: Text.AlignHCenter
                        color: Theme.foreground
                        font.family: Theme.bodyFont
                        font.pixelSize: Theme.textBase
                        elide: Text.ElideRight
                    }
                }
                Text {
                    objectName: "voiceWaiting"
                    visible: vm.waiting
                    width: parent.width
                    text: vm.waitingText
                    horizontalAlignment: Text.AlignHCenter
                    color: Theme.mutedForeground
                    font.family: Theme.bodyFont
                    font.pixelSize: Theme.textSm
                }
            }

            CenteredFlow {
                visible: vm.screenButtons.length > 0
                spacing: 0.5 * Theme.rem
                Repeater {
                    model: vm.screenButtons
                    delegate: AppButton {
                        required property var modelData
                        size: "sm"
                        look: modelData.primary ? "primary" : "secondary"
                        text: modelData.label
                        onClicked: vm.watch(modelData.participantId)
                    }
                }
            }

            ScreenViewer {
                id: viewer
                objectName: "screenViewer"
                visible: vm.watching
                panel: vm
                radius: Theme.radiusLg
                width: column.width
                height: {
                    const most = (panel.Window.window ? panel.Window.window.height : panel.height) / 2
                    const fitted = frameSize.width > 0 ? width * frameSize.height / frameSize.width : width * 9 / 16
                    return Math.min(most, fitted)
                }
            }

            AppButton {
                visible: vm.watching
                anchors.horizontalCenter: parent.horizontalCenter
                size: "sm"
                look: "secondary"
                text: "Close screen"
                onClicked: vm.closeScreen()
            }

            ErrorLine {
                objectName: "voiceErrorLine"
                width: column.textWidth
                anchors.horizontalCenter: parent.horizontalCenter
                horizontalAlignment: Text.AlignHCenter
                text: vm.errorLine
            }

            CenteredFlow {
                id: controls
                spacing: 0.5 * Theme.rem

                AppButton {
                    objectName: "voiceJoinButton"
                    visible: !vm.joined
                    enabled: !vm.joining
                    text: vm.joinLabel
                    onClicked: vm.join()
                }
                AppButton {
                    objectName: "voiceMuteButton"
                    visible: vm.joined
                    enabled: vm.muteEnabled
                    look: "secondary"
                    iconName: vm.muteIcon
                    text: vm.muteLabel
                    onClicked: vm.toggleMute()
                }
                AppButton {
                    objectName: "voiceDeafenButton"
                    visible: vm.joined
                    look: "secondary"
                    iconName: vm.deafenIcon
                    text: vm.deafenLabel
                    onClicked: vm.toggleDeafen()
                }
                AppButton {
                    objectName: "voiceShareButton"
                    visible: vm.joined
                    look: "secondary"
                    iconName: "monitor-up"
                    text: vm.shareLabel
                    onClicked: vm.toggleShare()
                }
                AppButton {
                    objectName: "voiceLeaveButton"
                    visible: vm.joined
                    look: "destructive"
                    iconName: "phone-off"
                    text: "Leave"
                    onClicked: vm.leave()
                }
            }

            // The microphone and the speaker, kept in the preferences for every voice channel.
            CenteredFlow {
                objectName: "voiceDevices"
                spacing: Theme.rem

                Repeater {
                    model: [
                        { key: "input", label: "Microphone", name: "voiceInputChoice" },
                        { key: "output", label: "Speaker", name: "voiceOutputChoice" }
                    ]
                    delegate: Column {
                        id: device
                        required property var modelData
                        readonly property bool input: modelData.key === "input"
                        spacing: 0.25 * Theme.rem

                        Text {
                            text: device.modelData.label
                            color: Theme.mutedForeground
                            font.family: Theme.bodyFont
                            font.pixelSize: Theme.textXs
                            font.weight: Theme.weightMedium
                        }
                        ChoiceBox {
                            objectName: device.modelData.name
                            width: 14 * Theme.rem
                            accessibleName: device.modelData.label
                            model: device.input ? VoiceSettings.inputDevices : VoiceSettings.outputDevices
                            textRole: "name"
                            valueRole: "id"
                            currentIndex: device.input ? VoiceSettings.inputIndex : VoiceSettings.outputIndex
                            onActivated: (index) => {
                                if (device.input)
                                    VoiceSettings.inputDevice = VoiceSettings.inputDevices[index].id
                                else
                                    VoiceSettings.outputDevice = VoiceSettings.outputDevices[index].id
                            }
                        }
                    }
                }
            }

            Text {
                visible: text.length > 0
                width: column.textWidth
                anchors.horizontalCenter: parent.horizontalCenter
                text: vm.devicesNote
                horizontalAlignment: Text.AlignHCenter
                color: Theme.mutedForeground
                font.family: Theme.bodyFont
                font.pixelSize: Theme.textXs
                wrapMode: Text.Wrap
            }

            ErrorLine {
                objectName: "voiceDevicesError"
                width: column.textWidth
                anchors.horizontalCenter: parent.horizontalCenter
                horizontalAlignment: Text.AlignHCenter
                text: VoiceSettings.saveError
            }
        }
    }
}
