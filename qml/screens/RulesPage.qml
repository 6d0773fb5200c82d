import QtQuick
import QtQuick.Templates as T
import TavrelChat
import TavrelChat.App
import TavrelChat.Screens

// The community rules page ("/rules").
Rectangle {
    id: page
    objectName: "rulesPage"

    color: Theme.chat

    RulesPageModel {
        id: vm
        app: App
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 2 * column.y
        boundsBehavior: Flickable.StopAtBounds
        T.ScrollBar.vertical: ThinScrollBar {}

        Column {
            id: column
            width: Math.min(42 * Theme.rem, scroller.width - 3 * Theme.rem)
            x: (scroller.width - width) / 2
            y: 2.5 * Theme.rem
            spacing: 0

            Logo {}

            Item { width: 1; height: 1.5 * Theme.rem }

            AppButton {
                id: backButton
                objectName: "rulesBackButton"
                implicitHeight: 3 * Theme.rem
                leftPadding: 1.25 * Theme.rem
                rightPadding: 1.25 * Theme.rem
                iconName: "arrow-left"
                text: vm.backLabel
                background: Rectangle {
                    radius: height / 2
                    color: backButton.hovered ? Qt.lighter(Theme.primary, 1.1) : Theme.primary
                    FocusRing { target: parent; shown: backButton.visualFocus }
                }
                onClicked: vm.goBack()
            }

            ErrorLine {
                objectName: "rulesError"
                topPadding: 0.5 * Theme.rem
                text: vm.errorText
            }

            Item { width: 1; height: 1.5 * Theme.rem }

            Text {
                width: parent.width
                text: vm.heading
                color: Theme.foreground
                font.family: Theme.displayFont
                font.weight: Theme.weightSemibold
                font.pixelSize: Theme.text3xl
                lineHeight: Theme.line3xl
                lineHeightMode: Text.FixedHeight
                wrapMode: Text.Wrap
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }

            Item { width: 1; height: Theme.rem }

            Text {
                width: parent.width
                text: vm.intro
                color: Theme.mutedForeground
                font.family: Theme.bodyFont
                font.pixelSize: Theme.textBase
                lineHeight: Theme.lineBase
                lineHeightMode: Text.FixedHeight
                wrapMode: Text.Wrap
            }

            Item { width: 1; height: 2 * Theme.rem }

            Column {
                width: parent.width
                spacing: 1.5 * Theme.rem

                Repeater {
                    model: vm.rules
                    delegate: Column {
                        id: rule
                        required property var modelData
                        width: parent.width
                        spacing: 0.5 * Theme.rem

                        Text {
                            width: parent.width
                            text: rule.modelData.heading
                            color: Theme.foreground
                            font.family: Theme.displayFont
                            font.weight: Theme.weightSemibold
                            font.pixelSize: Theme.textXl
                            lineHeight: Theme.lineXl
                            lineHeightMode: Text.FixedHeight
                            wrapMode: Text.Wrap
                            Accessible.role: Accessible.Heading
                            Accessible.name: text
                        }
                        Text {
                            width: parent.width
                            text: rule.modelData.body
                            color: Theme.mutedForeground
                            font.family: Theme.bodyFont
                            font.pixelSize: Theme.textBase
                            lineHeight: Theme.lineBase
                            lineHeightMode: Text.FixedHeight
                            wrapMode: Text.Wrap
                        }
                    }
                }
            }

            Item { width: 1; height: 2 * Theme.rem }

            Rectangle {
                width: parent.width
                height: 1
                color: Theme.border
            }

            Item { width: 1; height: 1.5 * Theme.rem }

            Text {
                width: parent.width
                text: vm.closing
                color: Theme.foreground
                font.family: Theme.bodyFont
                font.pixelSize: Theme.textSm
                lineHeight: Theme.lineSm
                lineHeightMode: Text.FixedHeight
                wrapMode: Text.Wrap
            }
        }
    }
}
