import QtQuick
import QtQuick.Dialogs

// The yes/no box of Confirmation, loaded when the first question is asked.
MessageDialog {
    signal confirmed()

    title: "TavrelChat"
    // The button values live on the platform helper, which qmllint cannot see through.
    // qmllint disable type property
    buttons: MessageDialog.Yes | MessageDialog.No
    onButtonClicked: (button, role) => {
        if (button === MessageDialog.Yes)
            confirmed()
    }
    // qmllint enable type property
}
