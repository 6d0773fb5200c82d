import QtQuick
import TavrelChat.App

// Everything behind the session gate: loading, banned, or the signed-in area. A signed-out person
// is sent to "/login" by the gate itself.
Loader {
    objectName: "gatedArea"
    source: {
        switch (App.gate.state) {
        case "loading": return "LoadingScreen.qml"
        case "banned": return "BannedScreen.qml"
        case "main": return "layout/MainLayout.qml"
        default: return ""
        }
    }
}
