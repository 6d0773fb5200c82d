import QtQuick
import TavrelChat.App
import TavrelChat.Desktop

// Offers a newer version of the program above every screen. UpdatePromptModel holds the state
// (idle, offered, installing) and the texts; this view only shows them and passes the clicks on.
Item {
    id: prompt

    function follow() {
        if (UpdatePromptModel.shown && !dialog.opened)
            dialog.open()
        else if (!UpdatePromptModel.shown && dialog.opened)
            dialog.close()
    }

    Component.onCompleted: {
        UpdatePromptModel.checkOnce()
        follow()
    }

    Connections {
        target: UpdatePromptModel
        function onChanged() { prompt.follow() }
    }

    DialogFrame {
        id: dialog
        objectName: "updatePrompt"
        title: UpdatePromptModel.title
        description: UpdatePromptModel.description

        // Escape, a click outside or the close button: the offer is dropped for this run, while an
        // install already under way goes on.
        onClosed: {
            if (UpdatePromptModel.shown)
                UpdatePromptModel.close()
        }

        Column {
            objectName: "updateOffer"
            // What the dialog offers, for the whole-program tests to read.
            readonly property string description: UpdatePromptModel.description
            width: parent.width
            spacing: 16

            Text {
                width: parent.width
                text: UpdatePromptModel.note
                color: Theme.popoverForeground
                font.family: Theme.bodyFont
                font.pixelSize: Theme.textSm
                lineHeight: Theme.lineSm
                lineHeightMode: Text.FixedHeight
                wrapMode: Text.Wrap
            }

            ErrorLine {
                objectName: "updateFailure"
                text: UpdatePromptModel.failure
            }

            Row {
                anchors.right: parent.right
                spacing: 8

                AppButton {
                    objectName: "updateLater"
                    look: "secondary"
                    text: UpdatePromptModel.laterLabel
                    enabled: !UpdatePromptModel.installing
                    onClicked: UpdatePromptModel.later()
                }
                AppButton {
                    objectName: "updateNow"
                    look: "primary"
                    text: UpdatePromptModel.updateLabel
                    enabled: !UpdatePromptModel.installing
                    onClicked: UpdatePromptModel.updateNow()
                }
            }
        }
    }
}
