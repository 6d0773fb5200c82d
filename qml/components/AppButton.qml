import QtQuick
import QtQuick.Templates as T
import TavrelChat.App

// The button of every screen: five looks ("primary", "secondary", "ghost", "destructive", "link")
// in three sizes ("sm", "md", "icon").
T.Button {
    id: control

    property string look: "primary"
    property string size: "md"
    // An icon drawn before the text (see Icon.qml), or the only content at the "icon" size.
    property string iconName: ""
    // Lets a screen recolour a text-only button (for example the chosen appearance word).
    property color textColor: "transparent"
    // Shown under the pointer; an icon-only button shows its text here.
    property string toolTip: size === "icon" ? text : ""

    readonly property bool isLink: look === "link"
    readonly property color baseColor: {
        switch (look) {
        case "secondary": return Theme.secondary
        case "destructive": return Theme.destructive
        case "ghost":
        case "link": return "transparent"
        default: return Theme.primary
        }
    }
    readonly property color hoverColor: {
        switch (look) {
        case "secondary":
        case "ghost": return Theme.accent
        case "link": return "transparent"
        default: return Qt.lighter(baseColor, 1.1)
        }
    }
    readonly property color labelColor: {
        if (textColor.a > 0)
            return textColor
        switch (look) {
        case "secondary": return Theme.secondaryForeground
        case "destructive": return Theme.destructiveForeground
        case "ghost": return hovered ? Theme.accentForeground : Theme.foreground
        case "link": return Theme.link
        default: return Theme.primaryForeground
        }
    }

    implicitHeight: isLink ? label.implicitHeight + 4 : size === "sm" ? 32 : size === "icon" ? 36 : 40
    implicitWidth: size === "icon" ? 36 : Math.max(implicitHeight, implicitContentWidth + leftPadding + rightPadding)
    leftPadding: isLink || size === "icon" ? 0 : size === "sm" ? 12 : 16
    rightPadding: leftPadding
    topPadding: 0
    bottomPadding: 0
    spacing: 8
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    opacity: enabled ? 1 : 0.5
    Accessible.name: text

    font.family: Theme.bodyFont
    font.pixelSize: Theme.textSm
    font.weight: Theme.weightSemibold

    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight
        Row {
            id: row
            anchors.centerIn: parent
            spacing: control.spacing
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                visible: control.iconName !== ""
                name: control.iconName
                color: control.labelColor
            }
            Text {
                id: label
                anchors.verticalCenter: parent.verticalCenter
                visible: control.text !== "" && control.size !== "icon"
                text: control.text
                font.family: control.font.family
                font.pixelSize: control.font.pixelSize
                font.weight: control.font.weight
                color: control.labelColor
                font.underline: control.isLink && control.hovered
            }
        }
    }

    AppToolTip {
        text: control.toolTip
        visible: control.toolTip !== "" && control.hovered
    }

    background: Rectangle {
        radius: Theme.radiusMd
        color: control.hovered && control.enabled ? control.hoverColor : control.baseColor
        Behavior on color {
            ColorAnimation {
                duration: Theme.transitionMs
                easing.type: Easing.BezierSpline
                easing.bezierCurve: Theme.transitionCurve
            }
        }

        FocusRing {
            target: parent
            shown: control.visualFocus
        }
    }
}
