// ListView makes its header and footer in a context of their own, which Qt 6.4 refuses for bound
// components ("Component is not ready"): this page stays unbound, and its header and footer reach the
// page's ids through their context.
// qmllint disable unqualified
import QtQuick
import QtQuick.Templates as T
import TavrelChat
import TavrelChat.App
import TavrelChat.Screens

// The feedback board ("/feedback"): the form, the three orders and one card per entry. The whole
// page scrolls as one list, so only the cards in sight are made.
Rectangle {
    id: page
    objectName: "feedbackBoard"

    // A sentence for the layout's flash banner.
    signal notice(string text)

    readonly property real columnWidth: Math.min(42 * Theme.rem, width - 3 * Theme.rem)

    color: Theme.chat

    FeedbackBoardModel {
        id: vm
        app: App
        onNotice: text => page.notice(text)
    }

    ListView {
        id: list
        objectName: "feedbackList"
        anchors.fill: parent
        clip: true
        model: vm.cards
        spacing: 12
        reuseItems: true
        boundsBehavior: Flickable.StopAtBounds
        T.ScrollBar.vertical: ThinScrollBar {}

        header: Item {
            width: list.width
            height: top.implicitHeight + 2 * Theme.rem + 12

            Column {
                id: top
                x: (parent.width - width) / 2
                y: 2 * Theme.rem
                width: page.columnWidth
                spacing: Theme.rem

                BackLink {
                    objectName: "feedbackBack"
                    onClicked: vm.goBack()
                }

                PageHeading { text: "Feedback" }

                BodyText {
                    muted: true
                    text: "Everyone signed in can read these notes and vote. Your email is never shown. The name people already know you by is."
                }

                Column {
                    width: parent.width
                    spacing: 6

                    BodyText { text: "What kind of note is this?"; font.weight: Theme.weightMedium }
                    ChoiceBox {
                        objectName: "feedbackCategory"
                        width: Math.min(parent.width, 18 * Theme.rem)
                        accessibleName: "What kind of note is this?"
                        model: vm.categories
                        textRole: "label"
                        valueRole: "id"
                        currentIndex: vm.categoryIndex
                        onActivated: vm.category = currentValue
                    }
                }

                FormField {
                    inputObjectName: "feedbackTitle"
                    label: "Title"
                    placeholderText: "Short title"
                    maximumLength: vm.titleLimit
                    text: vm.title
                    onTextChanged: vm.title = text
                }

                FormTextArea {
                    areaObjectName: "feedbackNote"
                    label: "Your note"
                    areaHeight: 5 * Theme.lineSm + 24
                    text: vm.note
                    onTextChanged: vm.note = text
                }

                ErrorLine {
                    objectName: "feedbackError"
                    text: vm.errorText
                }

                AppButton {
                    objectName: "feedbackPost"
                    text: vm.postLabel
                    enabled: !vm.saving
                    onClicked: vm.post()
                }

                Row {
                    spacing: 8
                    Repeater {
                        model: vm.sorts
                        delegate: AppButton {
                            required property var modelData
                            objectName: "sort-" + modelData.id
                            size: "sm"
                            look: vm.sort === modelData.id ? "primary" : "secondary"
                            text: modelData.label
                            onClicked: vm.sort = modelData.id
                        }
                    }
                }

                BodyText {
                    objectName: "feedbackEmpty"
                    visible: vm.empty
                    muted: true
                    text: "No feedback yet."
                }
            }
        }

        delegate: FeedbackCard {
            width: page.columnWidth
            board: vm
        }

        footer: Item { width: 1; height: 2 * Theme.rem }
    }
}
