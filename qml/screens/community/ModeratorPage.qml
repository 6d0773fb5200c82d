// ListView makes its header and footer in a context of their own, which Qt 6.4 refuses for bound
// components ("Component is not ready"): this page stays unbound, and its header and footer reach the
// page's ids through their context.
// qmllint disable unqualified
import QtQuick
import QtQuick.Templates as T
import TavrelChat
import TavrelChat.App
import TavrelChat.Screens

// The moderator's desk ("/admin"): the report queue and a read-only list of all feedback. A person
// who is not the moderator is told what the page is for.
Rectangle {
    id: page
    objectName: "moderatorPage"

    // A sentence for the layout's flash banner.
    signal notice(string text)

    readonly property real columnWidth: Math.min(48 * Theme.rem, width - 3 * Theme.rem)

    color: Theme.chat

    ModeratorPageModel {
        id: vm
        app: App
        onNotice: text => page.notice(text)
        onBanChanged: if (vm.banOpen) reportList.positionViewAtEnd()
    }

    // For a person who is not the moderator.
    Column {
        objectName: "moderatorOnly"
        visible: !vm.moderator
        x: (parent.width - width) / 2
        y: 2 * Theme.rem
        width: page.columnWidth
        spacing: Theme.rem

        PageHeading { objectName: "moderatorOnlyHeading"; text: vm.heading }
        BodyText { objectName: "moderatorOnlyText"; muted: true; text: vm.intro }
        BackLink { onClicked: vm.goBack() }
    }

    Component {
        id: pageTop
        ModeratorTop {
            width: ListView.view ? ListView.view.width : 0
            columnWidth: page.columnWidth
            desk: vm
        }
    }

    ListView {
        id: reportList
        objectName: "reportList"
        anchors.fill: parent
        clip: true
        visible: vm.moderator && vm.tab === "reports"
        model: vm.moderator ? vm.reports : null
        spacing: 12
        boundsBehavior: Flickable.StopAtBounds
        T.ScrollBar.vertical: ThinScrollBar {}
        header: pageTop

        delegate: ReportCard {
            width: page.columnWidth
            desk: vm
        }

        footer: Item {
            width: reportList.width
            height: banForm.visible ? banForm.height + 3 * Theme.rem : 2 * Theme.rem

            Rectangle {
                id: banForm
                objectName: "banForm"
                visible: vm.banOpen
                x: (parent.width - width) / 2
                y: Theme.rem
                width: page.columnWidth
                height: banColumn.implicitHeight + 2 * Theme.rem
                radius: Theme.radiusLg
                color: Theme.card
                border.width: 1
                border.color: Theme.destructive

                Column {
                    id: banColumn
                    x: Theme.rem
                    y: Theme.rem
                    width: parent.width - 2 * Theme.rem
                    spacing: 8

                    BodyText {
                        text: vm.banLabel
                        font.weight: Theme.weightSemibold
                    }
                    FormTextArea {
                        areaObjectName: "banNote"
                        placeholderText: "Why are you banning them?"
                        areaHeight: 3 * Theme.lineSm + 24
                        text: vm.banNote
                        onTextChanged: vm.banNote = text
                    }
                    // The page's error line again, where the person is looking while banning.
                    ErrorLine {
                        objectName: "banError"
                        text: vm.errorText
                    }
                    Row {
                        spacing: 8
                        AppButton {
                            objectName: "confirmBan"
                            size: "sm"
                            look: "destructive"
                            text: "Confirm ban"
                            enabled: !vm.banRunning
                            onClicked: vm.confirmBan()
                        }
                        AppButton {
                            objectName: "cancelBan"
                            size: "sm"
                            look: "secondary"
                            text: "Cancel"
                            onClicked: vm.cancelBan()
                        }
                    }
                }
            }
        }
    }

    ListView {
        id: feedbackList
        objectName: "moderatorFeedbackList"
        anchors.fill: parent
        clip: true
        visible: vm.moderator && vm.tab === "feedback"
        model: vm.moderator ? vm.feedback : null
        spacing: 12
        boundsBehavior: Flickable.StopAtBounds
        T.ScrollBar.vertical: ThinScrollBar {}
        header: pageTop

        delegate: Item {
            id: entry
            required property string metaLine
            required property string message
            width: feedbackList.width
            height: box.height

            Rectangle {
                id: box
                x: (entry.width - width) / 2
                width: page.columnWidth
                height: entryText.implicitHeight + 2 * Theme.rem
                radius: Theme.radiusLg
                color: Theme.card
                border.width: 1
                border.color: Theme.border

                Column {
                    id: entryText
                    x: Theme.rem
                    y: Theme.rem
                    width: parent.width - 2 * Theme.rem
                    spacing: 6
                    BodyText { small: true; muted: true; text: entry.metaLine }
                    BodyText { text: entry.message }
                }
            }
        }

        footer: Item { width: 1; height: 2 * Theme.rem }
    }
}
