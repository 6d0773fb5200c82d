import QtQuick
import TavrelChat
import TavrelChat.App
import TavrelChat.Screens

// The top of the moderator's desk above either list: the way back, the title, the introduction,
// the two tabs, the page's error line and what an empty tab says.
Item {
    id: top

    required property ModeratorPageModel desk
    property real columnWidth: width

    height: column.implicitHeight + 2 * Theme.rem + 12

    Column {
        id: column
        x: (top.width - width) / 2
        y: 2 * Theme.rem
        width: top.columnWidth
        spacing: Theme.rem

        BackLink {
            objectName: "moderatorBack"
            onClicked: top.desk.goBack()
        }
        PageHeading { text: top.desk.heading }
        BodyText { muted: true; text: top.desk.intro }
        Row {
            spacing: 8
            AppButton {
                objectName: "reportsTab"
                size: "sm"
                look: top.desk.tab === "reports" ? "primary" : "secondary"
                text: top.desk.reportsTabLabel
                onClicked: top.desk.tab = "reports"
            }
            AppButton {
                objectName: "feedbackTab"
                size: "sm"
                look: top.desk.tab === "feedback" ? "primary" : "secondary"
                text: top.desk.feedbackTabLabel
                onClicked: top.desk.tab = "feedback"
            }
        }
        ErrorLine {
            objectName: "moderatorError"
            text: top.desk.errorText
        }
        BodyText {
            visible: top.desk.tab === "reports" ? top.desk.reportsEmpty : top.desk.feedbackEmpty
            muted: true
            text: top.desk.tab === "reports" ? "No reports yet." : "No feedback yet."
        }
    }
}
