import QtQuick
import TavrelChat.App

// A small explanation or detail in the muted colour.
Text {
    textFormat: Text.PlainText
    width: parent ? parent.width : implicitWidth
    color: Theme.mutedForeground
    font.family: Theme.bodyFont
    font.pixelSize: Theme.textSm
    lineHeight: Theme.lineSm
    lineHeightMode: Text.FixedHeight
    wrapMode: Text.Wrap
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
