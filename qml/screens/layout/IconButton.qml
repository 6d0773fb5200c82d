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

    // Made only while the pointer is on the button: a list of rows need not carry a tooltip each.
    Loader {
        active: button.hovered
        sourceComponent: HoverTip {
            target: button
            text: button.text
            shown: true
            side: button.tipSide
        }
    }
}
