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
    // The title in body text rather than as a heading (a short question, for example).
    property bool plainTitle: false
    // The control that takes the keyboard when the dialog opens (its first field).
    property Item initialFocusItem: null

    parent: T.Overlay.overlay
    modal: true
    focus: true
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    anchors.centerIn: parent
    width: Math.min(preferredWidth, (parent ? parent.width : preferredWidth) - 1.5 * Theme.rem)
    height: Math.min(implicitHeight, (parent ? parent.height * 0.9 : 720), 720)
    padding: 24
    implicitHeight: header.implicitHeight + 16 + body.childrenRect.height + topPadding + bottomPadding

    onOpened: {
        scroller.contentY = 0
        if (initialFocusItem)
            initialFocusItem.forceActiveFocus(Qt.PopupFocusReason)
    }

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
                    textFormat: Text.PlainText
                    color: Theme.popoverForeground
                    font.family: dialog.plainTitle ? Theme.bodyFont : Theme.displayFont
                    font.weight: dialog.plainTitle ? Theme.weightMedium : Theme.weightSemibold
                    font.pixelSize: dialog.plainTitle ? Theme.textBase : Theme.textXl
                    lineHeight: dialog.plainTitle ? Theme.lineBase : Theme.lineXl
                    lineHeightMode: Text.FixedHeight
                    wrapMode: Text.Wrap
                }
                Text {
                    width: parent.width
                    visible: dialog.description !== ""
                    text: dialog.description
                    textFormat: Text.PlainText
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
            id: scroller
            objectName: "dialogScroller"

            // Room past the content on every side, so focus rings at its edges are not cut off.
            readonly property real ringRoom: 4

            anchors.top: header.bottom
            anchors.topMargin: 16 - ringRoom
            anchors.left: parent.left
            anchors.leftMargin: -ringRoom
            anchors.right: parent.right
            anchors.rightMargin: -ringRoom
            anchors.bottom: parent.bottom
            anchors.bottomMargin: -ringRoom
            contentHeight: body.height + 2 * ringRoom
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            // In the frame's padding, beside the content rather than over it.
            T.ScrollBar.vertical: ThinScrollBar {
                parent: scroller.parent
                x: scroller.x + scroller.width + 4
                y: scroller.y
                height: scroller.height
            }

            Item {
                id: body
                x: scroller.ringRoom
                y: scroller.ringRoom
                width: scroller.width - 2 * scroller.ringRoom
                height: childrenRect.height
            }
        }
    }
}
