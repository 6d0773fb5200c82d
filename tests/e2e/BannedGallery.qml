import QtQuick
import TavrelChat.App

// The banned screen in a window of the program's size (see gallery.cpp).
Window {
    width: 1200
    height: 800
    visible: true
    color: Theme.chat

    Loader {
        anchors.fill: parent
        source: "qrc:/TavrelChat/screens/GatedArea.qml"
    }
}
