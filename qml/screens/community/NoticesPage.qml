// ListView makes its header and footer in a context of their own, which Qt 6.4 refuses for bound
// components ("Component is not ready"): this page stays unbound, and its header and footer reach the
// page's ids through their context.
// qmllint disable unqualified
import QtQuick
import QtQuick.Templates as T
import TavrelChat
import TavrelChat.App
import TavrelChat.Screens

// The notices page ("/notices"): the moderator's replies to the person, newest first. Pressing a new
// one marks it read where it stands.
Rectangle {
    id: page
    objectName: "noticesPage"

    // A sentence for the layout's flash banner.
    signal notice(string text)

    readonly property real columnWidth: Math.min(42 * Theme.rem, width - 3 * Theme.rem)

    color: Theme.chat

    NoticesPageModel {
        id: vm
        app: App
        onNotice: text => page.notice(text)
    }

    ListView {
        id: list
        objectName: "noticesList"
        anchors.fill: parent
        clip: true
        model: vm.notices
        spacing: 8
        boundsBehavior: Flickable.StopAtBounds
        T.ScrollBar.vertical: ThinScrollBar {}

        header: Item {
            width: list.width
            height: top.implicitHeight + 2 * Theme.rem + 8

            Column {
                id: top
                x: (parent.width - width) / 2
                y: 2 * Theme.rem
                width: page.columnWidth
                spacing: Theme.rem

                BackLink {
                    objectName: "noticesBack"
                    onClicked: vm.goBack()
                }
                PageHeading { text: "Notices" }
                BodyText {
                    muted: true
                    text: "Replies from the moderator show up here."
                }
                ErrorLine {
                    objectName: "noticesError"
                    text: vm.errorText
                }
                BodyText {
                    objectName: "noticesEmpty"
                    visible: vm.empty && vm.errorText === ""
                    muted: true
                    text: "No notices yet."
                }
            }
        }

        delegate: Item {
            id: slot
            required property int index
            required property string noticeId
            required property string body
            required property string stateLine
            required property bool unread
            width: list.width
            height: box.height

            T.AbstractButton {
                id: box
                objectName: "notice-" + slot.index
                x: (slot.width - width) / 2
                width: page.columnWidth
                height: content.implicitHeight + 24
                hoverEnabled: true
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.Button
                Accessible.name: slot.stateLine + ". " + slot.body
                onClicked: vm.open(slot.noticeId)

                background: Rectangle {
                    radius: Theme.radiusLg
                    color: box.hovered && slot.unread ? Theme.accent : Theme.card
                    border.width: 1
                    border.color: slot.unread ? Theme.primary : Theme.border
                    FocusRing { target: parent; shown: box.visualFocus }
                }

                Column {
                    id: content
                    x: Theme.rem
                    y: 12
                    width: box.width - 2 * Theme.rem
                    spacing: 4
                    BodyText {
                        objectName: "noticeState"
                        small: true
                        muted: true
                        text: slot.stateLine
                        font.weight: slot.unread ? Theme.weightSemibold : Theme.weightNormal
                    }
                    BodyText { text: slot.body }
                }
            }
        }

        footer: Item { width: 1; height: 2 * Theme.rem }
    }
}
