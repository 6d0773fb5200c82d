import QtQuick
import QtQuick.Templates as T
import TavrelChat.App

// The modal box of every dialog: centred over a dark layer, scrolling inside when too tall, with a
// title, an optional description and a close button. Escape or a click outside closes it.
T.Popup {
    id: dialog

    property string title: ""
    property string description: ""
    // 32rem by default; some dialogs ask for 36rem or 40rem.
    property real preferredWidth: 32 * Theme.rem
    default property alias content: body.data

    parent: T.Overlay.overlay
    modal: true
    focus: true
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    anchors.centerIn: parent
    width: Math.min(preferredWidth, (parent ? parent.width : preferredWidth) - 1.5 * Theme.rem)
    height: Math.min(implicitHeight, (parent ? parent.height * 0.9 : 720), 720)
    padding: 24
    implicitHeight: header.implicitHeight + 16 + body.childrenRect.height + topPadding + bottomPadding

    enter: Transition {
        NumberAnimation {
            property: "opacity"; from: 0; to: 1; duration: Theme.transitionMs
            easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.transitionCurve
        }
    }
    exit: Transition {
        NumberAnimation {
            property: "opacity"; from: 1; to: 0; duration: Theme.transitionMs
            easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.transitionCurve
        }
    }

    T.Overlay.modal: Rectangle { color: Theme.overlay }

    background: Item {
        Shadow {
            anchors.fill: frame
            radius: Theme.radiusXl
        }
        Rectangle {
            id: frame
            anchors.fill: parent
            radius: Theme.radiusXl
            color: Theme.popover
            border.width: 1
            border.color: Theme.border
        }
    }

    contentItem: Item {
        // Without a description the title is announced twice, as name and description.
        Accessible.role: Accessible.Dialog
        Accessible.name: dialog.title
        Accessible.description: dialog.description !== "" ? dialog.description : dialog.title

        Item {
            id: header
            width: parent.width
            implicitHeight: Math.max(closeButton.height, titleColumn.implicitHeight)

            Column {
                id: titleColumn
                anchors.left: parent.left
                anchors.right: closeButton.left
                anchors.rightMargin: 12
                spacing: 6

                Text {
                    width: parent.width
                    text: dialog.title
                    color: Theme.popoverForeground
                    font.family: Theme.displayFont
                    font.weight: Theme.weightSemibold
                    font.pixelSize: Theme.textXl
                    lineHeight: Theme.lineXl
                    lineHeightMode: Text.FixedHeight
                    wrapMode: Text.Wrap
                }
                Text {
                    width: parent.width
                    visible: dialog.description !== ""
                    text: dialog.description
                    color: Theme.mutedForeground
                    font.family: Theme.bodyFont
                    font.pixelSize: Theme.textSm
                    wrapMode: Text.Wrap
                }
            }

            AppButton {
                id: closeButton
                objectName: "dialogCloseButton"
                anchors.right: parent.right
                look: "ghost"
                size: "icon"
                iconName: "close"
                text: "Close"
                Accessible.name: "Close"
                onClicked: dialog.close()
            }
        }

        Flickable {
            anchors.top: header.bottom
            anchors.topMargin: 16
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            contentHeight: body.childrenRect.height
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            T.ScrollBar.vertical: ThinScrollBar {}

            Item {
                id: body
                width: parent.width
                height: childrenRect.height
            }
        }
    }
}
