import QtQuick
import TavrelChat
import TavrelChat.App

// The last notice of the layout, on the sidebar colour, with a way to dismiss it.
Rectangle {
    id: banner
    objectName: "flashBanner"

    property string text: ""
    signal dismissed()

    visible: text !== ""
    height: visible ? Math.max(40, message.implicitHeight + 16) : 0
    color: Theme.sidebar
    Accessible.role: Accessible.AlertMessage
    Accessible.name: text

    Text {
        id: message
        objectName: "flashBannerText"
        anchors.left: parent.left
        anchors.leftMargin: Theme.rem
        anchors.right: dismiss.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        text: banner.text
        color: Theme.foreground
        font.family: Theme.bodyFont
        font.pixelSize: Theme.textSm
        wrapMode: Text.Wrap
    }

    AppButton {
        id: dismiss
        objectName: "flashBannerDismiss"
        anchors.right: parent.right
        anchors.rightMargin: Theme.rem
        anchors.verticalCenter: parent.verticalCenter
        look: "link"
        text: "Dismiss"
        onClicked: banner.dismissed()
    }

    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Theme.border
    }
}
