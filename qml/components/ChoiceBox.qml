pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import TavrelChat.App

// A choice among a few entries: the look of a text field, the list on the popover colours. The
// model holds records; textRole and valueRole name their fields.
T.ComboBox {
    id: control

    property string accessibleName: ""

    implicitWidth: 12 * Theme.rem
    implicitHeight: 40
    leftPadding: 12
    rightPadding: 36
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Accessible.name: accessibleName
    Accessible.description: displayText

    font.family: Theme.bodyFont
    font.pixelSize: Theme.textSm

    contentItem: Text {
        text: control.displayText
        textFormat: Text.PlainText
        font: control.font
        color: Theme.foreground
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    indicator: Icon {
        x: control.width - width - 12
        anchors.verticalCenter: parent.verticalCenter
        name: "chevron-down"
        color: Theme.mutedForeground
    }

    background: Rectangle {
        radius: Theme.radiusMd
        color: Theme.background
        border.width: 1
        border.color: Theme.input
        FocusRing { target: parent; shown: control.visualFocus }
    }

    delegate: T.ItemDelegate {
        id: entry
        required property int index
        required property var model
        required property var modelData
        objectName: "choice:" + text
        width: ListView.view ? ListView.view.width : implicitWidth
        implicitHeight: 32
        leftPadding: 8
        rightPadding: 8
        highlighted: control.highlightedIndex === index
        hoverEnabled: true
        // An entry of a list of records (what the view models hand over) is modelData; a list
        // model's roles are on model.
        text: Array.isArray(control.model) ? modelData[control.textRole] : model[control.textRole]
        Accessible.name: text

        contentItem: Text {
            text: entry.text
            textFormat: Text.PlainText
            font: control.font
            color: entry.highlighted ? Theme.accentForeground : Theme.popoverForeground
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        background: Rectangle {
            radius: Theme.radiusSm
            color: entry.highlighted || control.currentIndex === entry.index && !control.popup.visible
                   ? Theme.accent : "transparent"
        }
    }

    popup: T.Popup {
        y: control.height + 6
        width: control.width
        implicitHeight: Math.min(list.contentHeight + topPadding + bottomPadding, 18 * Theme.rem)
        padding: 4

        contentItem: ListView {
            id: list
            clip: true
            implicitHeight: contentHeight
            model: control.delegateModel
            currentIndex: control.highlightedIndex
            boundsBehavior: Flickable.StopAtBounds
            T.ScrollBar.vertical: ThinScrollBar {}
        }

        background: Item {
            Shadow {
                anchors.fill: frame
                radius: Theme.radiusMd
            }
            Rectangle {
                id: frame
                anchors.fill: parent
                radius: Theme.radiusMd
                color: Theme.popover
                border.width: 1
                border.color: Theme.border
            }
        }
    }
}
