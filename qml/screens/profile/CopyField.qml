import QtQuick
import QtQuick.Templates as T
import TavrelChat
import TavrelChat.App

// A labelled value to copy: the value in small monospace letters (or "Hidden" when empty), "Copied"
// beneath it for a moment after a click, then the hint.
Column {
    id: field

    property string label: ""
    property string value: ""
    property bool copied: false
    property string hint: ""
    signal copyRequested()

    spacing: 6
    width: parent ? parent.width : implicitWidth

    Text {
        text: field.label
        color: Theme.foreground
        font.family: Theme.bodyFont
        font.pixelSize: Theme.textSm
        font.weight: Theme.weightMedium
    }

    T.Button {
        id: button
        objectName: "copyField:" + field.label
        width: parent.width
        height: 36
        hoverEnabled: true
        Accessible.name: field.label
        Accessible.description: field.value !== "" ? field.value : "Hidden"
        onClicked: field.copyRequested()

        background: Rectangle {
            radius: Theme.radiusMd
            color: button.hovered ? Theme.accent : Theme.muted
            border.width: 1
            border.color: Theme.border
        }
        contentItem: Text {
            leftPadding: 10
            rightPadding: 10
            verticalAlignment: Text.AlignVCenter
            text: field.value !== "" ? field.value : "Hidden"
            color: Theme.mutedForeground
            font.family: Theme.monoFont
            font.pixelSize: Theme.textXs
            elide: Text.ElideRight
        }

        HoverTip {
            target: button
            text: field.value
            shown: button.hovered && field.value !== ""
        }
    }

    Text {
        objectName: "copiedTag"
        visible: field.copied
        text: "Copied"
        color: Theme.primary
        font.family: Theme.bodyFont
        font.pixelSize: Theme.textXs
        font.weight: Theme.weightMedium
    }

    Text {
        visible: field.hint !== ""
        width: parent.width
        text: field.hint
        color: Theme.mutedForeground
        font.family: Theme.bodyFont
        font.pixelSize: Theme.textXs
        wrapMode: Text.Wrap
    }
}
