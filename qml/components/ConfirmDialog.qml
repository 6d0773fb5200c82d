import QtQuick
import TavrelChat.App

// A yes-or-no question before something is destroyed: "OK" goes on, "Cancel", Escape or a click
// outside does nothing. Ask with ask(question, onYes).
DialogFrame {
    id: confirm

    property string question: ""
    property var onYes: null

    signal confirmed()

    title: question
    plainTitle: true
    preferredWidth: 26 * Theme.rem
    initialFocusItem: yesButton

    function ask(text, callback) {
        question = text
        onYes = callback || null
        open()
    }

    function accept() {
        const callback = onYes
        onYes = null
        close()
        confirmed()
        if (callback)
            callback()
    }

    onClosed: onYes = null

    Row {
        anchors.right: parent.right
        spacing: 8

        AppButton {
            objectName: "confirmNoButton"
            look: "secondary"
            text: "Cancel"
            onClicked: confirm.close()
        }
        AppButton {
            id: yesButton
            objectName: "confirmYesButton"
            look: "destructive"
            text: "OK"
            Keys.onReturnPressed: confirm.accept()
            Keys.onEnterPressed: confirm.accept()
            onClicked: confirm.accept()
        }
    }
}
