import QtQuick
import TavrelChat
import TavrelChat.App
import TavrelChat.Screens

// One report in the moderator's queue, as a delegate of its list: who reported whom, the reason
// and quoted message, the status and private notes, a reply to the reporter, the replies so far and
// the ban button. The required properties are the list's roles.
Rectangle {
    id: card

    required property ModeratorPageModel desk
    required property int index
    required property string reportId
    required property string headline
    required property string reason
    required property string excerpt
    required property string timeText
    required property int statusIndex
    required property string noteText
    required property string replyText
    required property string replyLabel
    required property var replies
    required property bool canBan
    required property bool busy
    required property string errorText

    objectName: "reportCard-" + index
    x: ListView.view ? (ListView.view.width - width) / 2 : 0

    height: body.implicitHeight + 2 * Theme.rem
    radius: Theme.radiusLg
    color: Theme.card
    border.width: 1
    border.color: Theme.border

    Column {
        id: body
        x: Theme.rem
        y: Theme.rem
        width: card.width - 2 * Theme.rem
        spacing: 8

        Text {
            objectName: "reportHeadline"
            width: parent.width
            textFormat: Text.StyledText
            text: card.headline
            color: Theme.foreground
            font.family: Theme.bodyFont
            font.pixelSize: Theme.textSm
            wrapMode: Text.Wrap
        }

        BodyText { text: card.reason }

        Item {
            visible: card.excerpt !== ""
            width: parent.width
            height: visible ? excerptText.implicitHeight + 8 : 0
            Rectangle {
                width: 3
                height: parent.height
                radius: 1.5
                color: Theme.amber
            }
            BodyText {
                id: excerptText
                x: 12
                y: 4
                width: parent.width - 12
                muted: true
                font.italic: true
                text: card.excerpt
            }
        }

        BodyText { small: true; muted: true; text: card.timeText }

        Row {
            width: parent.width
            spacing: 8
            Column {
                width: 10 * Theme.rem
                spacing: 6
                BodyText { text: "Status"; font.weight: Theme.weightMedium }
                ChoiceBox {
                    objectName: "reportStatus"
                    width: parent.width
                    accessibleName: "Status"
                    model: card.desk.statuses
                    textRole: "label"
                    valueRole: "id"
                    currentIndex: card.statusIndex
                    onActivated: card.desk.setCardStatus(card.reportId, currentValue)
                }
            }
            FormTextArea {
                areaObjectName: "reportNotes"
                width: parent.width - 10 * Theme.rem - 8
                label: "Moderator notes"
                placeholderText: "Private notes. The reporter does not see these."
                areaHeight: 2 * Theme.lineSm + 24
                text: card.noteText
                onTextChanged: card.desk.setCardNote(card.reportId, text)
            }
        }
        AppButton {
            objectName: "saveReport"
            size: "sm"
            text: "Save report"
            enabled: !card.busy
            onClicked: card.desk.saveReport(card.reportId)
        }

        Item { width: 1; height: 4 }

        FormTextArea {
            areaObjectName: "reportReply"
            label: card.replyLabel
            placeholderText: "They will see this in Notices."
            areaHeight: 2 * Theme.lineSm + 24
            text: card.replyText
            onTextChanged: card.desk.setCardReply(card.reportId, text)
        }
        AppButton {
            objectName: "sendReply"
            size: "sm"
            look: "secondary"
            text: "Send reply"
            enabled: !card.busy
            onClicked: card.desk.sendReply(card.reportId)
        }

        Repeater {
            model: card.replies
            delegate: BodyText {
                required property string modelData
                objectName: "reportReplyLine"
                small: true
                muted: true
                text: modelData
            }
        }

        AppButton {
            objectName: "banFromReport"
            visible: card.canBan
            size: "sm"
            look: "destructive"
            text: "Ban from TavrelChat"
            enabled: !card.busy
            onClicked: card.desk.openBan(card.reportId)
        }

        ErrorLine {
            objectName: "reportError"
            text: card.errorText
        }
    }
}
