// The editor is made by a Loader and reaches the card's id through its context: Qt 6.4 refuses to
// load bound components from a Loader, so this file stays unbound.
// qmllint disable unqualified
import QtQuick
import TavrelChat
import TavrelChat.App
import TavrelChat.Screens

// One entry of the board, as a delegate of its list: the votes on the left, the entry, its notes
// and, for the moderator, its editor on the right. The required properties are the list's roles.
Rectangle {
    id: card

    required property FeedbackBoardModel board
    required property int index
    required property string entryId
    required property string metaLine
    required property string statusLabel
    required property bool showStatus
    required property string title
    required property string message
    required property int score
    required property int myVote
    required property var publicNoteLines
    required property var privateNoteLines
    required property bool editorOpen
    required property string editTitle
    required property string editMessage
    required property int editStatusIndex
    required property int editDuplicateIndex
    // The duplicate choices hold every other entry: read from the model only by an open editor.
    required property var model
    readonly property var duplicateChoices: card.editorOpen ? card.model.duplicateChoices : []
    required property string noteText
    required property bool notePublic
    required property bool canAddNote

    objectName: "feedbackCard-" + index
    x: ListView.view ? (ListView.view.width - width) / 2 : 0

    height: body.implicitHeight + 2 * Theme.rem
    radius: Theme.radiusLg
    color: Theme.card
    border.width: 1
    border.color: Theme.border

    Column {
        id: votes
        x: 12
        y: Theme.rem
        width: 32
        spacing: 2

        VoteArrow {
            objectName: "upvote"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "▲"
            Accessible.name: "Upvote"
            active: card.myVote === 1
            onClicked: card.board.vote(card.entryId, 1)
        }
        Text {
            objectName: "feedbackScore"
            anchors.horizontalCenter: parent.horizontalCenter
            text: card.score
            color: Theme.foreground
            font.family: Theme.bodyFont
            font.pixelSize: Theme.textSm
            font.weight: Theme.weightSemibold
        }
        VoteArrow {
            objectName: "downvote"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "▼"
            Accessible.name: "Downvote"
            active: card.myVote === -1
            activeColor: Theme.destructive
            onClicked: card.board.vote(card.entryId, -1)
        }
    }

    Column {
        id: body
        x: votes.x + votes.width + 12
        y: Theme.rem
        width: card.width - x - Theme.rem
        spacing: 8

        Flow {
            width: parent.width
            spacing: 8

            BodyText {
                width: Math.min(implicitWidth, parent.width)
                small: true
                muted: true
                text: card.metaLine
            }
            Rectangle {
                visible: card.showStatus
                width: statusText.implicitWidth + 16
                height: statusText.implicitHeight + 4
                radius: height / 2
                color: Theme.secondary
                Text {
                    id: statusText
                    objectName: "feedbackStatus"
                    anchors.centerIn: parent
                    text: card.statusLabel
                    color: Theme.secondaryForeground
                    font.family: Theme.bodyFont
                    font.pixelSize: Theme.textXs
                    font.weight: Theme.weightMedium
                }
            }
        }

        BodyText {
            objectName: "feedbackCardTitle"
            visible: text !== ""
            text: card.title
            font.weight: Theme.weightBold
            font.pixelSize: Theme.textBase
            lineHeight: Theme.lineBase
        }

        BodyText { text: card.message }

        Repeater {
            model: card.publicNoteLines
            delegate: Rectangle {
                id: publicBox
                required property string modelData
                width: parent ? parent.width : 0
                height: publicNote.implicitHeight + 16
                radius: Theme.radiusMd
                // Muted is the card's own colour in the darker appearances; this shade stands out.
                color: Theme.secondary
                Text {
                    id: publicNote
                    x: 12
                    y: 8
                    width: parent.width - 24
                    textFormat: Text.StyledText
                    text: publicBox.modelData
                    color: Theme.foreground
                    font.family: Theme.bodyFont
                    font.pixelSize: Theme.textSm
                    wrapMode: Text.Wrap
                }
            }
        }

        Repeater {
            model: card.privateNoteLines
            delegate: Item {
                id: privateBox
                required property string modelData
                width: parent ? parent.width : 0
                height: privateNote.implicitHeight + 16
                Rectangle {
                    anchors.fill: parent
                    radius: Theme.radiusMd
                    color: "transparent"
                    border.width: 1
                    border.color: Theme.border
                }
                Text {
                    id: privateNote
                    x: 12
                    y: 8
                    width: parent.width - 24
                    textFormat: Text.StyledText
                    text: privateBox.modelData
                    color: Theme.mutedForeground
                    font.family: Theme.bodyFont
                    font.pixelSize: Theme.textSm
                    wrapMode: Text.Wrap
                }
            }
        }

        AppButton {
            objectName: "editFeedback"
            visible: card.board.moderator
            look: "link"
            text: card.editorOpen ? "Close editor" : "Edit"
            onClicked: card.board.toggleEditor(card.entryId)
        }

        // The editor is made only while it is open: a closed card stays cheap to build, which the
        // board needs with thousands of entries. Its fields write back only what the moderator typed,
        // never a value the card was just given (a card can be handed another entry).
        Loader {
            width: parent.width
            active: card.editorOpen
            visible: active
            sourceComponent: Column {
                width: parent ? parent.width : 0
                spacing: 8

                FormField {
                    inputObjectName: "editTitle"
                    placeholderText: "Title"
                    maximumLength: card.board.titleLimit
                    text: card.editTitle
                    onTextChanged: if (text !== card.editTitle) card.board.setEditTitle(card.entryId, text)
                }
                FormTextArea {
                    areaObjectName: "editMessage"
                    areaHeight: 4 * Theme.lineSm + 24
                    text: card.editMessage
                    onTextChanged: if (text !== card.editMessage) card.board.setEditMessage(card.entryId, text)
                }
                Row {
                    width: parent.width
                    spacing: 8
                    ChoiceBox {
                        objectName: "editStatus"
                        width: (parent.width - 8) / 2
                        accessibleName: "Status"
                        model: card.board.statuses
                        textRole: "label"
                        valueRole: "id"
                        currentIndex: card.editStatusIndex
                        onActivated: card.board.setEditStatus(card.entryId, currentValue)
                    }
                    ChoiceBox {
                        objectName: "editDuplicate"
                        width: (parent.width - 8) / 2
                        accessibleName: "Duplicate"
                        model: card.duplicateChoices
                        textRole: "label"
                        valueRole: "id"
                        currentIndex: card.editDuplicateIndex
                        onActivated: card.board.setEditDuplicate(card.entryId, currentValue)
                    }
                }
                AppButton {
                    objectName: "saveFeedback"
                    size: "sm"
                    text: "Save changes"
                    onClicked: card.board.saveChanges(card.entryId)
                }
                FormTextArea {
                    areaObjectName: "moderatorNote"
                    placeholderText: "Moderator note"
                    areaHeight: 2 * Theme.lineSm + 24
                    text: card.noteText
                    onTextChanged: if (text !== card.noteText) card.board.setNoteText(card.entryId, text)
                }
                CheckRow {
                    objectName: "notePublic"
                    text: "Public reply (uncheck for a private note)"
                    checked: card.notePublic
                    onToggled: card.board.setNotePublic(card.entryId, checked)
                }
                AppButton {
                    objectName: "addNote"
                    size: "sm"
                    look: "secondary"
                    text: "Add note"
                    enabled: card.canAddNote
                    onClicked: card.board.addNote(card.entryId)
                }
            }
        }
    }
}
