// Components made by a Loader reach the ids of this file through its context: Qt 6.4 refuses to
// load bound components from a Loader, so these stay unbound.
// qmllint disable unqualified
import QtQuick
import TavrelChat.App

// A round picture cut to fill; without one, the initials of the name on the name's colour. The
// picture is cut round by painting, which works with every renderer.
Item {
    id: avatar

    property string name: ""
    property url source: ""
    property real size: 2.25 * Theme.rem

    implicitWidth: size
    implicitHeight: size
    Accessible.role: Accessible.Graphic
    Accessible.name: name

    // Set by the picture below once it has loaded.
    property bool pictureReady: false
    readonly property bool hasPicture: pictureLoader.active && pictureReady

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        visible: !avatar.hasPicture
        color: App.avatarColor(avatar.name)

        Text {
            anchors.centerIn: parent
            text: App.initials(avatar.name)
            color: Theme.tileText
            font.family: Theme.bodyFont
            font.pixelSize: Math.max(10, Math.round(avatar.size * 0.38))
            font.weight: Theme.weightSemibold
        }
    }

    // Made only for a picture: most avatars in long lists are initials.
    Loader {
        id: pictureLoader
        anchors.fill: parent
        active: String(avatar.source) !== ""
        onActiveChanged: avatar.pictureReady = false
        sourceComponent: Item {
            readonly property bool ready: picture.status === Image.Ready
            onReadyChanged: avatar.pictureReady = ready

            // Loaded here, drawn by the canvas below.
            Image {
                id: picture
                visible: false
                source: avatar.source
                asynchronous: true
                onStatusChanged: round.requestPaint()
            }

            Canvas {
                id: round
                anchors.fill: parent
                visible: parent.ready
                onWidthChanged: requestPaint()
                onHeightChanged: requestPaint()

                onPaint: {
                    const ctx = getContext("2d")
                    ctx.reset()
                    if (!parent.ready)
                        return
                    // Cover: scale to fill the circle, centre, cut off what overflows.
                    const imageWidth = picture.implicitWidth
                    const imageHeight = picture.implicitHeight
                    const scale = Math.max(width / imageWidth, height / imageHeight)
                    const sourceWidth = width / scale
                    const sourceHeight = height / scale
                    ctx.beginPath()
                    ctx.arc(width / 2, height / 2, Math.min(width, height) / 2, 0, 2 * Math.PI)
                    ctx.closePath()
                    ctx.clip()
                    ctx.drawImage(picture, (imageWidth - sourceWidth) / 2, (imageHeight - sourceHeight) / 2,
                                  sourceWidth, sourceHeight, 0, 0, width, height)
                }
            }
        }
    }
}
