import QtQuick
import TavrelChat

// "Back to chat" at the top of a community page.
AppButton {
    look: "link"
    iconName: "arrow-left"
    text: "Back to chat"
}
