pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import TavrelChat
import TavrelChat.App
import TavrelChat.Screens

// The sign-in ("/login") and sign-up ("/signup") screen.
Rectangle {
    id: screen
    objectName: "authScreen"

    property string mode: App.router.route === "signup" ? "signup" : "login"
    readonly property bool wide: width >= 768
    readonly property real rightWidth: wide ? Math.max(22 * Theme.rem, width * 0.9 / 2.0) : width
    readonly property real leftWidth: wide ? width - rightWidth : width

    color: Theme.chat

    AuthScreenModel {
        id: vm
        app: App
        mode: screen.mode
    }

    function submit() {
        if (!vm.submit())
            focusInvalidField()
    }

    // The keyboard starts in the form's first field, and moves there again when the form changes.
    function focusFirstField() {
        (screen.mode === "signup" ? displayNameField : emailField).focusInput()
    }
    Component.onCompleted: focusFirstField()
    onModeChanged: focusFirstField()

    function focusInvalidField() {
        switch (vm.invalidField) {
        case "displayName": displayNameField.focusInput(); break
        case "email": emailField.focusInput(); break
        case "password": passwordField.focusInput(); break
        }
    }

    function escapeHtml(text) {
        return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: screen.wide ? Math.max(height, leftColumn.implicitHeight, rightColumn.implicitHeight)
                                   : leftColumn.implicitHeight + rightColumn.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        T.ScrollBar.vertical: ThinScrollBar {}

        // The welcome column, its content pushed to the top and the bottom.
        Rectangle {
            id: leftColumn
            x: 0
            y: 0
            width: screen.leftWidth
            height: screen.wide ? scroller.contentHeight : implicitHeight
            visible: width > 0
            color: Theme.sidebar
            implicitHeight: welcome.implicitHeight + versionText.implicitHeight + 3 * padding
            clip: true

            readonly property real padding: screen.wide ? 2.5 * Theme.rem : 1.5 * Theme.rem

            Column {
                id: welcome
                x: leftColumn.padding
                y: leftColumn.padding
                width: leftColumn.width - 2 * leftColumn.padding
                spacing: 1.5 * Theme.rem

                Logo {
                    logoHeight: 4 * Theme.rem
                }
                Text {
                    width: Math.min(parent.width, 28 * Theme.rem)
                    text: "A quiet place to talk with your people."
                    color: Theme.foreground
                    font.family: Theme.displayFont
                    font.weight: Theme.weightSemibold
                    font.pixelSize: Theme.text3xl
                    lineHeight: Theme.line3xl
                    lineHeightMode: Text.FixedHeight
                    wrapMode: Text.Wrap
                }
                Text {
                    width: Math.min(parent.width, 28 * Theme.rem)
                    text: "Servers, text, photos, and small voice rooms. Video calls are not in this version."
                    color: Theme.mutedForeground
                    font.family: Theme.bodyFont
                    font.pixelSize: Theme.textBase
                    lineHeight: Theme.lineBase
                    lineHeightMode: Text.FixedHeight
                    wrapMode: Text.Wrap
                }
            }

            Text {
                id: versionText
                objectName: "versionText"
                x: leftColumn.padding
                y: leftColumn.height - leftColumn.padding - height
                text: App.productAndVersion
                color: Theme.mutedForeground
                font.family: Theme.bodyFont
                font.pixelSize: Theme.textXs
            }
        }

        // The form column.
        Rectangle {
            id: rightColumn
            x: screen.wide ? screen.leftWidth : 0
            y: screen.wide ? 0 : leftColumn.height
            width: screen.rightWidth
            height: screen.wide ? scroller.contentHeight : implicitHeight
            color: Theme.chat
            implicitHeight: form.implicitHeight + 2 * padding

            readonly property real padding: screen.wide ? 2.5 * Theme.rem : 1.5 * Theme.rem

            Column {
                id: form
                objectName: "authForm"
                width: Math.min(28 * Theme.rem, rightColumn.width - 2 * rightColumn.padding)
                x: (rightColumn.width - width) / 2
                y: Math.max(rightColumn.padding, (rightColumn.height - implicitHeight) / 2)
                spacing: Theme.rem

                Item {
                    width: parent.width
                    implicitHeight: Math.max(headingText.implicitHeight, themeButtons.implicitHeight)

                    Text {
                        id: headingText
                        objectName: "authHeading"
                        anchors.left: parent.left
                        anchors.right: themeButtons.left
                        anchors.rightMargin: 12
                        text: vm.heading
                        color: Theme.foreground
                        font.family: Theme.displayFont
                        font.weight: Theme.weightSemibold
                        font.pixelSize: Theme.text2xl
                        lineHeight: Theme.line2xl
                        lineHeightMode: Text.FixedHeight
                        wrapMode: Text.Wrap
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }

                    Row {
                        id: themeButtons
                        anchors.right: parent.right
                        anchors.top: parent.top
                        anchors.topMargin: (Theme.line2xl - height) / 2
                        spacing: 10

                        Repeater {
                            model: [
                                { value: "default", label: "Default" },
                                { value: "dark", label: "Dark" },
                                { value: "light", label: "Light" }
                            ]
                            delegate: AppButton {
                                required property var modelData
                                objectName: "theme" + modelData.label
                                look: "link"
                                text: modelData.label
                                font.weight: Theme.weightMedium
                                textColor: vm.choice === modelData.value ? Theme.link : Theme.mutedForeground
                                Accessible.checked: vm.choice === modelData.value
                                onClicked: vm.chooseAppearance(modelData.value)
                            }
                        }
                    }
                }

                Rectangle {
                    objectName: "previewNote"
                    visible: vm.showPreviewNote
                    width: parent.width
                    implicitHeight: noteText.implicitHeight + 24
                    radius: Theme.radiusMd
                    color: Theme.muted
                    border.width: 1
                    border.color: Theme.border

                    Text {
                        id: noteText
                        x: 12
                        y: 12
                        width: parent.width - 24
                        text: vm.previewNote
                        color: Theme.mutedForeground
                        font.family: Theme.bodyFont
                        font.pixelSize: Theme.textSm
                        lineHeight: Theme.lineSm
                        lineHeightMode: Text.FixedHeight
                        wrapMode: Text.Wrap
                    }
                }

                FormField {
                    id: displayNameField
                    visible: vm.signup
                    label: "Display name"
                    inputObjectName: "displayNameField"
                    maximumLength: 32
                    hint: vm.invalidField === "displayName" ? vm.fieldHint : ""
                    text: vm.displayName
                    input.onTextEdited: vm.displayName = input.text
                    onAccepted: screen.submit()
                }

                FormField {
                    id: emailField
                    label: "Email"
                    inputObjectName: "emailField"
                    inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                    hint: vm.invalidField === "email" ? vm.fieldHint : ""
                    text: vm.email
                    input.onTextEdited: vm.email = input.text
                    onAccepted: screen.submit()
                }

                FormField {
                    id: passwordField
                    label: "Password"
                    inputObjectName: "passwordField"
                    echoMode: TextInput.Password
                    inputMethodHints: Qt.ImhHiddenText | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                    hint: vm.invalidField === "password" ? vm.fieldHint : ""
                    text: vm.password
                    input.onTextEdited: vm.password = input.text
                    onAccepted: screen.submit()
                }

                Rectangle {
                    id: rulesBox
                    objectName: "rulesBox"
                    visible: vm.signup
                    width: parent.width
                    implicitHeight: rulesColumn.implicitHeight + 2 * Theme.rem
                    radius: Theme.radiusLg
                    color: Theme.sidebar
                    border.width: 1
                    border.color: Theme.border

                    Column {
                        id: rulesColumn
                        x: Theme.rem
                        y: Theme.rem
                        width: parent.width - 2 * Theme.rem
                        spacing: 12

                        Text {
                            width: parent.width
                            text: vm.rulesIntro
                            color: Theme.foreground
                            font.family: Theme.bodyFont
                            font.pixelSize: Theme.textSm
                            lineHeight: Theme.lineSm
                            lineHeightMode: Text.FixedHeight
                            wrapMode: Text.Wrap
                        }

                        Flickable {
                            id: rulesList
                            width: parent.width
                            height: Math.min(10 * Theme.rem, rulesListColumn.implicitHeight)
                            contentHeight: rulesListColumn.implicitHeight
                            clip: true
                            boundsBehavior: Flickable.StopAtBounds
                            T.ScrollBar.vertical: ThinScrollBar {}

                            Column {
                                id: rulesListColumn
                                width: rulesList.width - 12
                                spacing: 8

                                Repeater {
                                    model: vm.rules
                                    delegate: Text {
                                        required property var modelData
                                        width: rulesListColumn.width
                                        textFormat: Text.RichText
                                        text: "<span style=\"font-weight:600\">" + screen.escapeHtml(modelData.title)
                                              + "</span>. <span style=\"color:" + Theme.mutedForeground + "\">"
                                              + screen.escapeHtml(modelData.body) + "</span>"
                                        color: Theme.foreground
                                        font.family: Theme.bodyFont
                                        font.pixelSize: Theme.textSm
                                        wrapMode: Text.Wrap
                                    }
                                }
                            }
                        }

                        AppButton {
                            objectName: "fullRulesLink"
                            look: "link"
                            text: "Open the full rules page"
                            font.weight: Theme.weightMedium
                            onClicked: vm.openRules()
                        }

                        CheckRow {
                            objectName: "ageCheck"
                            text: "I confirm that I am 13 years of age or older."
                            checked: vm.ageConfirmed
                            onToggled: vm.ageConfirmed = checked
                        }

                        CheckRow {
                            objectName: "rulesCheck"
                            text: "I have read the TavrelChat community rules and I agree to follow them."
                            checked: vm.rulesAccepted
                            onToggled: vm.rulesAccepted = checked
                        }
                    }
                }

                ErrorLine {
                    objectName: "errorLine"
                    text: vm.errorText
                }

                AppButton {
                    objectName: "submitButton"
                    width: parent.width
                    text: vm.submitLabel
                    enabled: vm.canSubmit
                    onClicked: screen.submit()
                }

                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 4

                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: vm.switchPrompt
                        color: Theme.mutedForeground
                        font.family: Theme.bodyFont
                        font.pixelSize: Theme.textSm
                    }
                    AppButton {
                        objectName: "switchLink"
                        anchors.verticalCenter: parent.verticalCenter
                        look: "link"
                        text: vm.switchLinkText
                        onClicked: vm.openSwitch()
                    }
                }
            }
        }
    }
}
