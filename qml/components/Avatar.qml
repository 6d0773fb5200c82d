import QtQuick
import Qt5Compat.GraphicalEffects
import TavrelChat.App

// A round picture cut to fill; without one, the initials of the name on the name's colour.
Item {
    id: avatar

    property string name: ""
    property url source: ""
    property real size: 2.25 * Theme.rem

    implicitWidth: size
    implicitHeight: size
    Accessible.role: Accessible.Graphic
    Accessible.name: name

    readonly property bool hasPicture: source.toString() !== "" && picture.status === Image.Ready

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

    Image {
        id: picture
        anchors.fill: parent
        source: avatar.source
        visible: false
        fillMode: Image.PreserveAspectCrop
        sourceSize: Qt.size(avatar.size * 2, avatar.size * 2)
        asynchronous: true
        smooth: true
    }

    Rectangle {
        id: mask
        anchors.fill: parent
        radius: width / 2
        visible: false
    }

    OpacityMask {
        anchors.fill: parent
        visible: avatar.hasPicture
        source: picture
        maskSource: mask
    }
}
