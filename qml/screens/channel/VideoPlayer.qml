// Qt Multimedia 6.4 describes its player with types its type description leaves out (qlonglong,
// QVideoSink), so the linter cannot check those uses.
// qmllint disable type

import QtQuick
import QtQuick.Templates as T
import QtMultimedia
import TavrelChat
import TavrelChat.App
import TavrelChat.Screens

// A video with play and pause, a position bar, the time and sound on or off; nothing to download it,
// change its speed or float it. Frames are painted by VideoFrame, so they show with every renderer.
// The first frame shows as soon as the video is loaded.
Rectangle {
    id: player
    objectName: "videoPlayer"

    property url source
    property real maxHeight: 20 * Theme.rem

    readonly property bool failed: media.error !== MediaPlayer.NoError
    readonly property real aspect: frame.hasFrame && frame.frameSize.width > 0
                                   ? frame.frameSize.height / frame.frameSize.width : 9 / 16

    height: failed ? failure.implicitHeight + 24 : Math.min(maxHeight, width * aspect) + controls.height
    radius: Theme.radiusLg
    color: Theme.card
    border.width: 1
    border.color: Theme.border
    clip: true

    function timeText(ms) {
        const seconds = Math.max(0, Math.floor(ms / 1000))
        const s = seconds % 60
        return Math.floor(seconds / 60) + ":" + (s < 10 ? "0" : "") + s
    }

    // Without a sound device the video still plays, silently: a player with an output it cannot open
    // refuses to play at all.
    MediaDevices { id: devices }
    AudioOutput { id: sound }

    MediaPlayer {
        id: media
        source: player.source
        videoOutput: frame.videoSink
        audioOutput: devices.audioOutputs.length > 0 ? sound : null
        // Paused right away: the pipeline then shows the first frame.
        onMediaStatusChanged: {
            if (mediaStatus === MediaPlayer.LoadedMedia && playbackState === MediaPlayer.StoppedState)
                pause()
            if (mediaStatus === MediaPlayer.EndOfMedia)
                setPosition(0)
        }
    }

    Rectangle {
        id: screen
        visible: !player.failed
        width: parent.width
        height: parent.height - controls.height
        color: Theme.rail
        radius: Theme.radiusLg

        VideoFrame {
            id: frame
            objectName: "videoFrame"
            anchors.fill: parent
        }

        T.AbstractButton {
            anchors.fill: parent
            Accessible.name: media.playbackState === MediaPlayer.PlayingState ? "Pause" : "Play"
            onClicked: media.playbackState === MediaPlayer.PlayingState ? media.pause() : media.play()
        }
    }

    Row {
        id: controls
        visible: !player.failed
        anchors.bottom: parent.bottom
        width: parent.width
        height: 36
        leftPadding: 4
        rightPadding: 8
        spacing: 4

        IconButton {
            objectName: "videoPlayButton"
            anchors.verticalCenter: parent.verticalCenter
            width: 28
            height: 28
            iconName: media.playbackState === MediaPlayer.PlayingState ? "pause" : "play"
            text: media.playbackState === MediaPlayer.PlayingState ? "Pause" : "Play"
            onClicked: media.playbackState === MediaPlayer.PlayingState ? media.pause() : media.play()
        }

        T.Slider {
            id: seek
            anchors.verticalCenter: parent.verticalCenter
            width: controls.width - x - time.width - mute.width - 3 * controls.spacing - controls.rightPadding
            height: 20
            from: 0
            to: Math.max(1, media.duration)
            value: media.position
            enabled: media.seekable
            Accessible.name: "Position"
            onMoved: media.setPosition(value)

            background: Rectangle {
                y: (seek.height - height) / 2
                width: seek.width
                height: 4
                radius: 2
                color: Theme.muted
                Rectangle {
                    width: seek.visualPosition * parent.width
                    height: parent.height
                    radius: 2
                    color: Theme.primary
                }
            }
            handle: Rectangle {
                x: seek.visualPosition * (seek.width - width)
                y: (seek.height - height) / 2
                width: 12
                height: 12
                radius: 6
                color: Theme.primary
            }
        }

        Text {
            id: time
            anchors.verticalCenter: parent.verticalCenter
            text: player.timeText(media.position) + " / " + player.timeText(media.duration)
            color: Theme.mutedForeground
            font.family: Theme.bodyFont
            font.pixelSize: Theme.textXs
        }

        IconButton {
            id: mute
            anchors.verticalCenter: parent.verticalCenter
            width: 28
            height: 28
            iconName: sound.muted ? "volume-x" : "volume-2"
            text: sound.muted ? "Sound on" : "Sound off"
            onClicked: sound.muted = !sound.muted
        }
    }

    Text {
        id: failure
        objectName: "videoFailed"
        visible: player.failed
        anchors.centerIn: parent
        width: parent.width - 24
        text: "This video cannot be played."
        color: Theme.mutedForeground
        font.family: Theme.bodyFont
        font.pixelSize: Theme.textXs
        wrapMode: Text.Wrap
    }
}
