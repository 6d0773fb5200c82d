import QtQuick
import QtQuick.Templates as T
import TavrelChat
import TavrelChat.App
import TavrelChat.Screens

// The composer under the messages: mention suggestions, the text area (Enter sends, Shift+Enter
// starts a line), the hint, the file chooser with its spoiler box, Send, the counter and the error.
// Pasting a picture attaches it.
Rectangle {
    id: composer
    objectName: "composer"

    required property ComposerModel model
    signal send()

    color: Theme.chat
    height: column.implicitHeight + 24

    Rectangle {
        width: parent.width
        height: 1
        color: Theme.border
    }

    Column {
        id: column
        x: Theme.rem
        y: 12
        width: parent.width - 2 * Theme.rem
        spacing: 8

        MentionPicker {
            width: parent.width
            suggestions: composer.model.suggestions
            onChosen: (index) => {
                area.text = composer.model.textWithSuggestion(index)
                area.cursorPosition = area.length
                area.forceActiveFocus()
            }
        }

        T.TextArea {
            id: area
            objectName: "composerText"
            width: parent.width
            // Two rows, growing with the text up to eight.
            readonly property real rowHeight: Theme.lineSm
            height: Math.min(Math.max(2 * rowHeight, contentHeight), 8 * rowHeight) + topPadding + bottomPadding
            padding: 10
            wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
            color: Theme.foreground
            selectionColor: Theme.primary
            selectedTextColor: Theme.primaryForeground
            selectByMouse: true
            font.family: Theme.bodyFont
            font.pixelSize: Theme.textSm
            placeholderText: composer.model.placeholder
            Accessible.name: composer.model.placeholder
            text: composer.model.text

            onTextChanged: {
                if (length > composer.model.maxLength) {
                    remove(composer.model.maxLength, length)
                    return
                }
                if (text !== composer.model.text)
                    composer.model.text = text
            }

            Keys.onPressed: (event) => {
                if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                    if (event.modifiers & Qt.ShiftModifier)
                        area.insert(area.cursorPosition, "\n")
                    else
                        composer.send()
                    event.accepted = true
                } else if (event.matches(StandardKey.Paste) && composer.model.pasteImage()) {
                    event.accepted = true
                }
            }

            background: Rectangle {
                radius: Theme.radiusMd
                color: Theme.background
                border.width: 1
                border.color: Theme.input
                FocusRing { target: parent; shown: area.activeFocus }
            }

            Text {
                x: area.leftPadding
                y: area.topPadding
                width: area.width - area.leftPadding - area.rightPadding
                visible: area.length === 0 && !area.preeditText
                text: area.placeholderText
                color: Theme.mutedForeground
                font: area.font
                elide: Text.ElideRight
            }
        }

        Item {
            width: parent.width
            height: Math.max(sendButton.height, hint.height)

            Row {
                anchors.left: parent.left
                anchors.right: sendButton.left
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 12

                Text {
                    id: hint
                    anchors.verticalCenter: parent.verticalCenter
                    visible: composer.width > 640
                    text: composer.model.hint
                    color: Theme.mutedForeground
                    font.family: Theme.bodyFont
                    font.pixelSize: Theme.textXs
                }

                AppButton {
                    id: fileButton
                    objectName: "chooseFileButton"
                    anchors.verticalCenter: parent.verticalCenter
                    look: "ghost"
                    size: "sm"
                    iconName: "image-plus"
                    text: composer.model.fileLabel
                    width: Math.min(implicitWidth, 16 * Theme.rem)
                    onClicked: chooser.open()
                }

                CheckRow {
                    objectName: "spoilerBox"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: composer.model.spoilerShown
                    width: implicitWidth
                    text: "Spoiler"
                    checked: composer.model.spoiler
                    onToggled: composer.model.spoiler = checked
                }
            }

            AppButton {
                id: sendButton
                objectName: "sendButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                size: "sm"
                text: "Send"
                onClicked: composer.send()
            }
        }

        Text {
            objectName: "composerCounter"
            visible: text !== ""
            text: composer.model.counterText
            color: Theme.mutedForeground
            font.family: Theme.bodyFont
            font.pixelSize: Theme.textXs
        }

        ErrorLine {
            objectName: "composerError"
            width: parent.width
            text: composer.model.errorText
        }
    }

    FileChooser {
        id: chooser
        title: composer.model.fileLabel
        nameFilters: composer.model.nameFilters
        onChosen: file => composer.model.chooseFile(file)
    }
}
