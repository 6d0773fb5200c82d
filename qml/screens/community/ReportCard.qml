pragma ComponentBehavior: Bound
import QtQuick
import TavrelChat
import TavrelChat.App
import TavrelChat.Screens

// One report in the moderator's queue: who reported whom, the reason and quoted message, the
// status and private notes, a reply to the reporter, the replies so far and the ban button.
// `report` is the card's row of the page's report list.
Rectangle {
    id: card

    required property ModeratorPageModel desk
    required property var report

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
            width: parent.width
            textFormat: Text.StyledText
            text: card.report.headline
            color: Theme.foreground
            font.family: Theme.bodyFont
            font.pixelSize: Theme.textSm
            wrapMode: Text.Wrap
        }

        BodyText { text: card.report.reason }

        Item {
            visible: card.report.excerpt !== ""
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
                text: card.report.excerpt
            }
        }

        BodyText { small: true; muted: true; text: card.report.timeText }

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
                    currentIndex: card.report.statusIndex
                    onActivated: card.desk.setCardStatus(card.report.reportId, currentValue)
                }
            }
            FormTextArea {
                objectName: "reportNotes"
                width: parent.width - 10 * Theme.rem - 8
                label: "Moderator notes"
                placeholderText: "Private notes. The reporter does not see these."
                areaHeight: 2 * Theme.lineSm + 24
                text: card.report.noteText
                onTextChanged: card.desk.setCardNote(card.report.reportId, text)
            }
        }
        AppButton {
            objectName: "saveReport"
            size: "sm"
            text: "Save report"
            enabled: !card.report.busy
            onClicked: card.desk.saveReport(card.report.reportId)
        }

        Item { width: 1; height: 4 }

        FormTextArea {
            objectName: "reportReply"
            label: card.report.replyLabel
            placeholderText: "They will see this in Notices."
            areaHeight: 2 * Theme.lineSm + 24
            text: card.report.replyText
            onTextChanged: card.desk.setCardReply(card.report.reportId, text)
        }
        AppButton {
            objectName: "sendReply"
            size: "sm"
            look: "secondary"
            text: "Send reply"
            enabled: !card.report.busy
            onClicked: card.desk.sendReply(card.report.reportId)
        }

        Repeater {
            model: card.report.replies
            delegate: BodyText {
                required property string modelData
                small: true
                muted: true
                text: modelData
            }
        }

        AppButton {
            objectName: "banFromReport"
            visible: card.report.canBan
            size: "sm"
            look: "destructive"
            text: "Ban from TavrelChat"
            enabled: !card.report.busy
            onClicked: card.desk.openBan(card.report.reportId)
        }

        ErrorLine {
            objectName: "reportError"
            text: card.report.errorText
        }
    }
}
