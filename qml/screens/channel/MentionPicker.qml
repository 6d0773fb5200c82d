pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Templates as T
import TavrelChat
import TavrelChat.App

// The suggestions for a trailing "@": one full-width button each, the label at the left and its
// kind ("Role" or "Person") at the right.
Column {
    id: picker
    objectName: "mentionPicker"

    property var suggestions: []
    signal chosen(int index)

    visible: suggestions.length > 0
    spacing: 2

    Repeater {
        model: picker.suggestions
        T.AbstractButton {
            id: entry
            required property var modelData
            required property int index
            objectName: "mentionSuggestion:" + modelData.label
            width: picker.width
            height: 32
            hoverEnabled: true
            Accessible.name: modelData.label
            background: Rectangle {
                radius: Theme.radiusSm
                color: entry.hovered ? Theme.accent : Theme.muted
            }
            contentItem: Item {
                Text {
                    anchors.left: parent.left
                    anchors.leftMargin: 10
                    anchors.right: kind.left
                    anchors.verticalCenter: parent.verticalCenter
                    text: entry.modelData.label
                    textFormat: Text.PlainText
                    color: entry.hovered ? Theme.accentForeground : Theme.foreground
                    font.family: Theme.bodyFont
                    font.pixelSize: Theme.textSm
                    elide: Text.ElideRight
                }
                Text {
                    id: kind
                    anchors.right: parent.right
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    text: entry.modelData.kind
                    color: Theme.mutedForeground
                    font.family: Theme.bodyFont
                    font.pixelSize: Theme.textXs
                }
            }
            onClicked: picker.chosen(index)
        }
    }
}
