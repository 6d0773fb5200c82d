import QtQuick
import TavrelChat.App

// A thin line between the parts of a dialog.
Rectangle {
    width: parent ? parent.width : 0
    height: 1
    color: Theme.border
}
