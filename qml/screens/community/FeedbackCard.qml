pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import TavrelChat
import TavrelChat.App
import TavrelChat.Screens

// One entry of the board: the votes on the left, the entry, its notes and, for the moderator, its
// editor on the right. `entry` is the card's row of the board's list.
Rectangle {
    id: card

    required property FeedbackBoardModel board
    required property var entry

    height: body.implicitHeight + 2 * Theme.rem
    radius: Theme.radiusLg
    color: Theme.card
    border.width: 1
    border.color: Theme.border

    component VoteArrow: T.Button {
        id: arrow
        property bool active: false
        property color activeColor: Theme.primary
        implicitWidth: 28
        implicitHeight: 24
        hoverEnabled: true
        focusPolicy: Qt.StrongFocus
        contentItem: Text {
            text: arrow.text
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: arrow.active ? arrow.activeColor : arrow.hovered ? Theme.foreground : Theme.mutedForeground
            font.family: Theme.bodyFont
            font.pixelSize: Theme.textBase
            font.weight: arrow.active ? Theme.weightBold : Theme.weightNormal
        }
        background: Rectangle {
            radius: Theme.radiusSm
            color: arrow.hovered ? Theme.accent : "transparent"
            FocusRing { target: parent; shown: arrow.visualFocus }
        }
    }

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
            active: card.entry.myVote === 1
            onClicked: card.board.vote(card.entry.entryId, 1)
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: card.entry.score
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
            active: card.entry.myVote === -1
            activeColor: Theme.destructive
            onClicked: card.board.vote(card.entry.entryId, -1)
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
                text: card.entry.metaLine
            }
            Rectangle {
                visible: card.entry.showStatus
                width: statusText.implicitWidth + 16
                height: statusText.implicitHeight + 4
                radius: height / 2
                color: Theme.secondary
                Text {
                    id: statusText
                    anchors.centerIn: parent
                    text: card.entry.statusLabel
                    color: Theme.secondaryForeground
                    font.family: Theme.bodyFont
                    font.pixelSize: Theme.textXs
                    font.weight: Theme.weightMedium
                }
            }
        }

        BodyText {
            visible: text !== ""
            text: card.entry.title
            font.weight: Theme.weightBold
            font.pixelSize: Theme.textBase
            lineHeight: Theme.lineBase
        }

        BodyText { text: card.entry.message }

        Repeater {
            model: card.entry.publicNoteLines
            delegate: Rectangle {
                id: publicBox
                required property string modelData
                width: body.width
                height: publicNote.implicitHeight + 16
                radius: Theme.radiusMd
                color: Theme.muted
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
            model: card.entry.privateNoteLines
            delegate: Item {
                id: privateBox
                required property string modelData
                width: body.width
                height: privateNote.implicitHeight + 16
                DashedBox { anchors.fill: parent }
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
            text: card.entry.editorOpen ? "Close editor" : "Edit"
            onClicked: card.board.toggleEditor(card.entry.entryId)
        }

        Loader {
            width: parent.width
            active: card.entry.editorOpen
            visible: active
            sourceComponent: Column {
                spacing: 8

                FormField {
                    objectName: "editTitle"
                    placeholderText: "Title"
                    maximumLength: card.board.titleLimit
                    text: card.entry.editTitle
                    onTextChanged: card.board.setEditTitle(card.entry.entryId, text)
                }
                FormTextArea {
                    objectName: "editMessage"
                    areaHeight: 4 * Theme.lineSm + 24
                    text: card.entry.editMessage
                    onTextChanged: card.board.setEditMessage(card.entry.entryId, text)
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
                        currentIndex: card.entry.editStatusIndex
                        onActivated: card.board.setEditStatus(card.entry.entryId, currentValue)
                    }
                    ChoiceBox {
                        objectName: "editDuplicate"
                        width: (parent.width - 8) / 2
                        accessibleName: "Duplicate"
                        model: card.entry.duplicateChoices
                        textRole: "label"
                        valueRole: "id"
                        currentIndex: card.entry.editDuplicateIndex
                        onActivated: card.board.setEditDuplicate(card.entry.entryId, currentValue)
                    }
                }
                AppButton {
                    objectName: "saveFeedback"
                    size: "sm"
                    text: "Save changes"
                    onClicked: card.board.saveChanges(card.entry.entryId)
                }
                FormTextArea {
                    objectName: "moderatorNote"
                    placeholderText: "Moderator note"
                    areaHeight: 2 * Theme.lineSm + 24
                    text: card.entry.noteText
                    onTextChanged: card.board.setNoteText(card.entry.entryId, text)
                }
                CheckRow {
                    objectName: "notePublic"
                    text: "Public reply (uncheck for a private note)"
                    checked: card.entry.notePublic
                    onToggled: card.board.setNotePublic(card.entry.entryId, checked)
                }
                AppButton {
                    objectName: "addNote"
                    size: "sm"
                    look: "secondary"
                    text: "Add note"
                    enabled: card.entry.canAddNote
                    onClicked: card.board.addNote(card.entry.entryId)
                }
            }
        }
    }
}
