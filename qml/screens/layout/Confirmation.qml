import QtQuick

// The platform's yes/no question before a destructive step. answered() follows a "yes" only. The
// box itself is made when the first question is asked, so the dialogs module loads only then.
Item {
    id: confirmation

    property string action: ""
    property string target: ""

    signal answered(string action, string target)

    function ask(question, action, target) {
        confirmation.action = action
        confirmation.target = target
        loader.active = true
        loader.item.text = question
        loader.item.open()
    }

    Loader {
        id: loader
        active: false
        source: "ConfirmationDialog.qml"
    }

    Connections {
        target: loader.item
        ignoreUnknownSignals: true
        function onConfirmed() { confirmation.answered(confirmation.action, confirmation.target) }
    }
}
