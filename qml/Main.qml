import QtQuick
import TavrelChat.App

Window {
    id: window
    objectName: "mainWindow"

    width: 1200
    height: 800
    minimumWidth: 880
    minimumHeight: 640
    title: "TavrelChat"
    color: Theme.chat
    visible: true

    Loader {
        id: routes
        objectName: "routes"
        anchors.fill: parent
        focus: true
        source: {
            switch (App.router.route) {
            case "login":
            case "signup": return "screens/AuthScreen.qml"
            case "rules": return "screens/RulesPage.qml"
            default: return "screens/GatedArea.qml"
            }
        }
    }

    // Above every route, the sign-in screens included. Loaded after the first frame.
    Loader {
        objectName: "updatePromptLoader"
        anchors.fill: parent
        asynchronous: true
        source: "components/UpdatePrompt.qml"
    }
}
