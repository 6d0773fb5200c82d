import QtQuick
import QtQuick.Window
import TavrelChat.App

// The product logo for the current appearance, 3.5rem high unless a screen sets another height.
Item {
    id: logo

    property real logoHeight: 3.5 * Theme.rem

    implicitHeight: logoHeight
    implicitWidth: picture.status === Image.Error ? fallback.implicitWidth
                                                  : picture.implicitWidth * logoHeight / Math.max(1, picture.implicitHeight)
    Accessible.role: Accessible.Graphic
    Accessible.name: "TavrelChat"

    Image {
        id: picture
        anchors.fill: parent
        source: App.themeSettings.theme === "light" ? "qrc:/brand/logo-light.png" : "qrc:/brand/logo-dark.png"
        fillMode: Image.PreserveAspectFit
        horizontalAlignment: Image.AlignLeft
        // Decoded at the size it is shown, smoothly scaled once rather than on every frame, and off the
        // main thread: reading a picture loads Qt's image plugins, which the first frame should not wait for.
        asynchronous: true
        sourceSize.height: Math.ceil(logo.logoHeight * Screen.devicePixelRatio)
        smooth: true
    }

    // Shown only while a build carries no logo picture.
    Text {
        id: fallback
        anchors.verticalCenter: parent.verticalCenter
        visible: picture.status === Image.Error
        text: "TavrelChat"
        color: Theme.foreground
        font.family: Theme.displayFont
        font.weight: Theme.weightSemibold
        font.pixelSize: logo.logoHeight * 0.55
    }
}
