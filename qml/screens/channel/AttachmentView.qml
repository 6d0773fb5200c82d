// Components made by a Loader reach the ids of this file through its context: Qt 6.4 refuses to
// load bound components from a Loader, so these stay unbound.
// qmllint disable unqualified
import QtQuick
import TavrelChat
import TavrelChat.App
import TavrelChat.Screens

// One attachment of a message: a picture fitted into 28 by 20 rem, a spoiler picture blurred until
// clicked, a video player, or a line saying the file is not there. Media cannot be dragged or
// selected, and a right-click on it opens nothing.
Item {
    id: view
    objectName: "attachment"

    required property var attachment
    property real availableWidth: 28 * Theme.rem

    readonly property bool available: attachment.available === true
    readonly property bool isImage: attachment.isImage === true
    readonly property bool hidden: isImage && attachment.spoiler === true && !revealed
    property bool revealed: false
    readonly property real maxWidth: Math.min(28 * Theme.rem, availableWidth)
    readonly property real maxHeight: 20 * Theme.rem

    width: maxWidth
    height: content.height

    Column {
        id: content
        width: parent.width
        spacing: 6

        Text {
            objectName: "attachmentUnavailable"
            visible: !view.available
            text: "This file is not available right now."
            color: Theme.mutedForeground
            font.family: Theme.bodyFont
            font.pixelSize: Theme.textXs
        }

        Loader {
            active: view.available && view.hidden
            visible: active
            sourceComponent: SpoilerCover {
                width: view.maxWidth
                source: view.attachment.url
                onRevealed: view.revealed = true
            }
        }

        Loader {
            active: view.available && view.isImage && !view.hidden
            visible: active
            sourceComponent: Item {
                width: view.maxWidth
                height: picture.status === Image.Error ? failure.implicitHeight
                      : picture.status === Image.Ready ? picture.paintedHeight : Math.min(view.maxHeight, 8 * Theme.rem)
                Image {
                    id: picture
                    objectName: "attachmentImage"
                    width: view.maxWidth
                    height: view.maxHeight
                    horizontalAlignment: Image.AlignLeft
                    verticalAlignment: Image.AlignTop
                    source: view.attachment.url
                    sourceSize.width: view.maxWidth * 2
                    sourceSize.height: view.maxHeight * 2
                    fillMode: Image.PreserveAspectFit
                    asynchronous: true
                    smooth: true
                    mipmap: true
                    visible: status === Image.Ready
                }
                Text {
                    id: failure
                    visible: picture.status === Image.Error
                    text: "This picture could not be shown."
                    color: Theme.mutedForeground
                    font.family: Theme.bodyFont
                    font.pixelSize: Theme.textXs
                }
            }
        }

        Loader {
            active: view.available && !view.isImage
            visible: active
            // Loaded by address, so the media module behind the player loads with the first video.
            source: "VideoPlayer.qml"
            onLoaded: {
                item.width = Qt.binding(() => view.maxWidth)
                item.maxHeight = Qt.binding(() => view.maxHeight)
                item.source = Qt.binding(() => view.attachment.url)
            }
        }

        Text {
            visible: view.available && !view.hidden
            width: parent.width
            text: "No download button. A screenshot can still capture this."
            color: Theme.mutedForeground
            font.family: Theme.bodyFont
            font.pixelSize: Theme.textXs
            wrapMode: Text.Wrap
        }
    }

    // Swallows right-clicks and drags on media, so the row's menu and text selection stay out.
    MouseArea {
        anchors.fill: parent
        visible: view.available
        acceptedButtons: Qt.RightButton
        preventStealing: true
    }
}
