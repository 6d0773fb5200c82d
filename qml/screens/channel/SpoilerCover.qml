import QtQuick
import QtQuick.Templates as T
import TavrelChat
import TavrelChat.App
import TavrelChat.Screens

// A spoiler picture: blurred by 18 pixels behind "Spoiler. Click to show." until clicked.
T.AbstractButton {
    id: cover
    objectName: "spoilerCover"

    property url source
    signal revealed()

    readonly property real maxHeight: 20 * Theme.rem
    height: {
        const size = blur.pictureSize
        if (size.width > 0 && size.height > 0)
            return Math.max(6 * Theme.rem, Math.min(maxHeight, width * size.height / size.width))
        return 12 * Theme.rem
    }
    hoverEnabled: true
    Accessible.role: Accessible.Button
    Accessible.name: "Spoiler. Click to show."

    background: Rectangle {
        radius: Theme.radiusLg
        color: Theme.muted
        clip: true

        BlurredPicture {
            id: blur
            anchors.fill: parent
            anchors.margins: 1
            source: cover.source
            radius: 18
        }
        Rectangle {
            anchors.fill: parent
            radius: Theme.radiusLg
            color: "transparent"
            border.width: 1
            border.color: Theme.border
        }
    }

    contentItem: Item {
        Rectangle {
            anchors.centerIn: label
            width: label.implicitWidth + 24
            height: label.implicitHeight + 12
            radius: height / 2
            color: Theme.overlay
        }
        Text {
            id: label
            anchors.centerIn: parent
            text: "Spoiler. Click to show."
            color: Theme.tileText
            font.family: Theme.bodyFont
            font.pixelSize: Theme.textSm
            font.weight: Theme.weightSemibold
        }
    }

    onClicked: cover.revealed()
}
