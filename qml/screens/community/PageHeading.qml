import QtQuick
import TavrelChat.App

// A community page's title.
Text {
    width: parent ? parent.width : implicitWidth
    color: Theme.foreground
    font.family: Theme.displayFont
    font.weight: Theme.weightSemibold
    font.pixelSize: Theme.text3xl
    lineHeight: Theme.line3xl
    lineHeightMode: Text.FixedHeight
    wrapMode: Text.Wrap
    Accessible.role: Accessible.Heading
    Accessible.name: text
}
