// Components made by a Loader reach the ids of this file through its context: Qt 6.4 refuses to
// load bound components from a Loader, so these stay unbound.
// qmllint disable unqualified
import QtQuick
import TavrelChat

// A button that shows only an icon; its text is its accessible name and its tooltip.
AppButton {
    id: button

    property string tipSide: "above"

    look: "ghost"
    size: "icon"
    Accessible.name: text
    // This button's own tip, above it or beside it, stands in for the plain button's.
    toolTip: ""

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
