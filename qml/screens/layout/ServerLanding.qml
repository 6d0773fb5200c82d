import QtQuick
import TavrelChat.App
import TavrelChat.Screens

// A server's route: on the way to its first channel, or the note that it has none.
Item {
    id: landing
    objectName: "serverLanding"

    required property CommunityContext community

    Text {
        objectName: "serverLandingText"
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * Theme.rem, 28 * Theme.rem)
        horizontalAlignment: Text.AlignHCenter
        text: landing.community.landingText
        color: Theme.mutedForeground
        font.family: Theme.bodyFont
        font.pixelSize: Theme.textSm
        wrapMode: Text.Wrap
    }
}
