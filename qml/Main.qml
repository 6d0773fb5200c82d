import QtQuick
import TavrelChat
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

    // A sentence of the session for the person (for example that the local store was started
    // afresh), above every route until dismissed.
    FlashBanner {
        id: sessionNotice
        objectName: "sessionNotice"
        anchors.top: parent.top
        width: parent.width
        text: App.auth.notice
        onDismissed: App.auth.dismissNotice()
    }

    Loader {
        id: routes
        objectName: "routes"
        anchors.top: sessionNotice.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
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
