import QtQuick
import TavrelChat
import TavrelChat.App

// A button that shows only an icon; its text is its accessible name and its tooltip.
AppButton {
    id: button

    property string tipSide: "above"

    look: "ghost"
    size: "icon"
    Accessible.name: text

    HoverTip {
        target: button
        text: button.text
        shown: button.hovered
        side: button.tipSide
    }
}
