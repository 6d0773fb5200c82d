// The actions button is made by a Loader and reaches the row's ids through its context: Qt 6.4
// refuses to load bound components from a Loader, so this file stays unbound.
// qmllint disable unqualified

import QtQuick
import QtQuick.Templates as T
import TavrelChat
import TavrelChat.App
import TavrelChat.Screens

// One visible message: the author's avatar and header unless it continues the row before, the text
// as plain text with its links, the marks, the attachments and the message actions.
Item {
    id: row

    required property ChannelViewModel vm
    required property CommunityContext community
    required property int index
    required property string messageId
    required property string authorName
    required property string avatarUrl
    required property string nameColor
    required property bool authorOwns
    required property string time
    required property string content
    required property string html
    required property bool edited
    required property bool pending
    required property bool failed
    required property bool continues
    required property bool mentionsMe
    required property var attachments

    // The list opens one shared menu for every row.
    signal actionsRequested(string messageId, var button)

    readonly property real padding: Theme.messageRowPadding
    readonly property bool actionsAlways: community.windowWidth < 768
    readonly property string marks: {
        const parts = []
        const small = "font-size:" + Math.round(Theme.textXs) + "px;"
        if (row.edited)
            parts.push("<span style='" + small + "color:" + Theme.mutedForeground + "'>(edited)</span>")
        if (row.pending)
            parts.push("<span style='" + small + "color:" + Theme.mutedForeground + "'>Sending…</span>")
        if (row.failed)
            parts.push("<span style='" + small + "color:" + Theme.destructive + "'>Not sent</span> "
                       + "<a href='tavrel:retry' style='" + small + "color:" + Theme.link + "'>Try again</a>")
        return parts.join("&nbsp;&nbsp;")
    }

    // A row the list keeps for reuse stays an item, out of sight: it gives up its name meanwhile,
    // so only rows on show are found by it.
    property bool pooled: false
    ListView.onPooled: pooled = true
    ListView.onReused: pooled = false
    objectName: pooled ? "" : "messageRow:" + messageId
    height: body.y + body.height + padding + (continues ? 0 : 2)

    // The mention tint, or the hover shade; one item for both.
    Rectangle {
        anchors.fill: parent
        visible: row.mentionsMe || hover.hovered
        color: row.mentionsMe ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.15)
                              : Qt.rgba(Theme.foreground.r, Theme.foreground.g, Theme.foreground.b, 0.03)
    }

    HoverHandler { id: hover }

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: row.actionsRequested(row.messageId, null)
    }

    // A continuing row leaves the avatar's place empty and makes none.
    Loader {
        x: Theme.rem
        y: row.padding + 6
        active: !row.continues
        sourceComponent: Avatar {
            size: 36
            name: row.authorName
            source: row.avatarUrl
        }
    }

    Column {
        id: body
        x: Theme.rem + 36 + 12
        y: row.padding + (row.continues ? 0 : 6)
        width: row.width - x - Theme.rem - 32
        spacing: 4

        Row {
            visible: !row.continues
            spacing: 6
            width: parent.width

            Text {
                id: nameText
                text: row.authorName
                color: row.nameColor !== "" ? row.nameColor : Theme.foreground
                font.family: Theme.bodyFont
                font.pixelSize: Theme.messageTextSize
                font.weight: Theme.weightSemibold
                elide: Text.ElideRight
                width: Math.min(implicitWidth, parent.width - timeText.implicitWidth - 24)
                textFormat: Text.PlainText
            }
            // The badge is made only for the rows that show it.
            Loader {
                active: row.authorOwns && !row.continues
                visible: active
                anchors.verticalCenter: nameText.verticalCenter
                sourceComponent: OwnerBadge {}
            }
            Text {
                id: timeText
                anchors.baseline: nameText.baseline
                text: row.time
                color: Theme.mutedForeground
                font.family: Theme.bodyFont
                font.pixelSize: Theme.textXs
            }
        }

        TextEdit {
            objectName: "messageText"
            visible: row.content !== "" || row.pending || row.failed
            width: parent.width
            readOnly: true
            selectByMouse: true
            persistentSelection: false
            textFormat: TextEdit.RichText
            wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
            text: row.content !== "" ? row.html + (row.marks !== "" ? "&nbsp;&nbsp;" + row.marks : "") : row.marks
            color: Theme.foreground
            selectionColor: Theme.primary
            selectedTextColor: Theme.primaryForeground
            font.family: Theme.bodyFont
            font.pixelSize: Theme.messageTextSize
            Accessible.role: Accessible.StaticText
            Accessible.name: row.content
            onLinkActivated: (link) => {
                if (link === "tavrel:retry")
                    row.vm.retry(row.messageId)
                else
                    Desktop.openExternalUrl(link)
            }
            HoverHandler {
                enabled: parent.hoveredLink !== ""
                cursorShape: Qt.PointingHandCursor
            }
        }

        Repeater {
            model: row.attachments
            AttachmentView {
                required property var modelData
                attachment: modelData
                availableWidth: body.width
            }
        }
    }

    // Made only while it shows: most rows never carry it.
    Loader {
        anchors.right: parent.right
        anchors.rightMargin: 8
        y: row.padding
        active: row.actionsAlways || hover.hovered
        sourceComponent: IconButton {
            id: actionsButton
            objectName: "messageActionsButton"
            width: 28
            height: 28
            iconName: "ellipsis"
            text: "Message actions"
            onClicked: row.actionsRequested(row.messageId, actionsButton)
        }
    }
}
