import QtQuick
import TavrelChat.App

// Running text on a community page: plain, wrapped, line breaks kept. "small" and "muted" give the
// meta lines their look.
Text {
    property bool small: false
    property bool muted: false

    width: parent ? parent.width : implicitWidth
    textFormat: Text.PlainText
    color: muted ? Theme.mutedForeground : Theme.foreground
    font.family: Theme.bodyFont
    font.pixelSize: small ? Theme.textXs : Theme.textSm
    lineHeight: small ? Theme.lineXs : Theme.lineSm
    lineHeightMode: Text.FixedHeight
    wrapMode: Text.Wrap
}
