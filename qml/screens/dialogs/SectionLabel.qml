import QtQuick
import TavrelChat.App

// The heading of one part of a dialog.
Text {
    textFormat: Text.PlainText
    width: parent ? parent.width : implicitWidth
    color: Theme.popoverForeground
    font.family: Theme.bodyFont
    font.pixelSize: Theme.textSm
    font.weight: Theme.weightSemibold
    wrapMode: Text.Wrap
    Accessible.role: Accessible.Heading
    Accessible.name: text
}
