import QtQuick
import TavrelChat.App

// A form's error line: small text in the destructive colour, announced as an alert, taking no room
// while empty.
Text {
    visible: text !== ""
    textFormat: Text.PlainText
    width: parent ? parent.width : implicitWidth
    color: Theme.destructive
    font.family: Theme.bodyFont
    font.pixelSize: Theme.textSm
    lineHeight: Theme.lineSm
    lineHeightMode: Text.FixedHeight
    wrapMode: Text.Wrap
    Accessible.role: Accessible.AlertMessage
    Accessible.name: text
}
