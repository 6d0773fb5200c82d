import QtQuick
import QtQuick.Dialogs

// The platform's yes/no question before a destructive step. answered() follows a "yes" only.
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
        sourceComponent: MessageDialog {
            title: "TavrelChat"
            // The button values live on the platform helper, which qmllint cannot see through.
            // qmllint disable type property
            buttons: MessageDialog.Yes | MessageDialog.No
            onButtonClicked: (button, role) => {
                if (button === MessageDialog.Yes)
                    confirmation.answered(confirmation.action, confirmation.target)
            }
            // qmllint enable type property
        }
    }
}
