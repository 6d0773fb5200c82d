// Components made by a Loader reach the ids of this file through its context: Qt 6.4 refuses to
// load bound components from a Loader, so these stay unbound.
// qmllint disable unqualified
import QtQuick
import TavrelChat
import TavrelChat.App
import TavrelChat.Screens

// One row of the channel list: a channel, a category header or a drop zone, each made only for the
// rows of its kind. Channel rows and category headers can be dragged by those who may arrange; every
// row takes the drops it accepts.
Item {
    id: entry

    required property int index
    required property string rowType
    required property string itemId
    required property string name
    required property string channelKind
    required property string categoryId
    required property bool folded
    required property int mentions
    required property bool current
    required property bool highlighted
    required property bool draggable
    required property var voicePeers
    required property string addLabel

    required property ChannelListModel listModel

    signal menuRequested(string rowType, string itemId)
    signal addMenuRequested(string categoryId, Item button)

    readonly property bool isChannel: rowType === "channel"
    readonly property bool isCategory: rowType === "category"
    // Set by the row's pointer area while it drags the row.
    property bool dragActive: false

    objectName: rowType + ":" + name
    height: isChannel ? 34 + (voicePeers.length > 0 ? 30 : 0) : isCategory ? 36 : 44

    // What a drag of this row carries, in every form a drop reads.
    Item {
        id: dragProxy
        Drag.active: entry.dragActive
        Drag.dragType: Drag.Automatic
        Drag.supportedActions: Qt.MoveAction
        Drag.proposedAction: Qt.MoveAction
        Drag.mimeData: entry.draggable ? entry.listModel.dragData(entry.rowType, entry.itemId) : ({})
        Drag.onDragStarted: entry.listModel.startDrag()
        Drag.onDragFinished: {
            entry.listModel.endDrag()
            dragProxy.x = 0
            dragProxy.y = 0
        }
    }

    DropArea {
        anchors.fill: parent
        onEntered: (drag) => {
            drag.accepted = entry.listModel.enter(entry.index,
                                                  drag.getDataAsString("application/x-tavrel-channel"),
                                                  drag.getDataAsString("application/x-tavrel-category"),
                                                  drag.getDataAsString("text/plain"))
        }
        onExited: entry.listModel.leave(entry.index)
        onDropped: (drop) => {
            if (entry.listModel.drop(entry.index, drop.getDataAsString("application/x-tavrel-channel"),
                                     drop.getDataAsString("application/x-tavrel-category"),
                                     drop.getDataAsString("text/plain")))
                drop.accept(Qt.MoveAction)
        }
    }

    Loader {
        anchors.fill: parent
        sourceComponent: entry.isChannel ? channelRow : entry.isCategory ? categoryHeader : dropZone
    }

    // Left press and move drags the row; a click opens or folds it; a right-click opens its menu.
    component RowMouse: MouseArea {
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        drag.target: entry.draggable ? dragProxy : null
        drag.threshold: 6
        onClicked: (mouse) => {
            if (mouse.button === Qt.RightButton)
                entry.menuRequested(entry.rowType, entry.itemId)
            else if (entry.isChannel)
                entry.listModel.open(entry.itemId)
            else
                entry.listModel.toggleFold(entry.itemId)
        }
        drag.onActiveChanged: entry.dragActive = drag.active
    }

    Component {
        id: dropZone
        DashedBox {
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            anchors.topMargin: 4
            anchors.bottomMargin: 4
            strokeColor: entry.highlighted ? Theme.ring : Theme.border
            fillColor: entry.highlighted ? Theme.accent : "transparent"

            Text {
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                text: entry.name
                color: Theme.mutedForeground
                font.family: Theme.bodyFont
                font.pixelSize: Theme.textXs
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
            }
        }
    }

    Component {
        id: channelRow
        Item {
            Rectangle {
                id: row
                objectName: "channelRow:" + entry.name
                x: 8
                y: 2
                width: parent.width - 16
                height: 32
                radius: Theme.radiusSm
                color: entry.highlighted || entry.current || mouse.containsMouse ? Theme.accent : "transparent"
                activeFocusOnTab: true
                Accessible.role: Accessible.Link
                Accessible.name: (entry.channelKind === "voice" ? "" : "#") + entry.name
                                 + (entry.mentions > 0 ? ", " + entry.mentions + " unread mentions" : "")
                Keys.onReturnPressed: entry.listModel.open(entry.itemId)
                Keys.onSpacePressed: entry.listModel.open(entry.itemId)

                readonly property color textColor: entry.current || entry.highlighted || mouse.containsMouse
                                                   ? Theme.accentForeground : Theme.mutedForeground

                Icon {
                    id: kindIcon
                    anchors.left: parent.left
                    anchors.leftMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    name: entry.channelKind === "voice" ? "volume-2" : entry.channelKind === "media" ? "image" : "hash"
                    color: row.textColor
                }
                Text {
                    anchors.left: kindIcon.right
                    anchors.leftMargin: 8
                    anchors.right: pill.visible ? pill.left : parent.right
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    text: entry.name
                    color: row.textColor
                    font.family: Theme.bodyFont
                    font.pixelSize: Theme.textSm
                    font.weight: entry.current ? Theme.weightSemibold : Theme.weightNormal
                    elide: Text.ElideRight
                }
                Rectangle {
                    id: pill
                    objectName: "mentionPill"
                    visible: entry.mentions > 0
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.max(20, count.implicitWidth + 12)
                    height: 18
                    radius: 9
                    color: Theme.primary
                    Text {
                        id: count
                        anchors.centerIn: parent
                        text: entry.mentions
                        color: Theme.primaryForeground
                        font.family: Theme.bodyFont
                        font.pixelSize: Theme.textXs
                        font.weight: Theme.weightSemibold
                    }
                }
                FocusRing {
                    target: row
                    shown: row.activeFocus
                }
                RowMouse {
                    id: mouse
                    anchors.fill: parent
                }
            }

            Loader {
                active: entry.voicePeers.length > 0
                anchors.top: row.bottom
                width: parent.width
                sourceComponent: VoiceRosterStrip {
                    peers: entry.voicePeers
                    listModel: entry.listModel
                    channelId: entry.itemId
                }
            }
        }
    }

    // A category header: the folding button and, for those who may arrange, the "+" menu.
    Component {
        id: categoryHeader
        Item {
            Item {
                id: header
                objectName: "categoryHeader:" + entry.name
                anchors.fill: parent
                anchors.topMargin: 8
                activeFocusOnTab: true
                Accessible.role: Accessible.Button
                Accessible.name: entry.name + (entry.folded ? ", folded" : "")
                Keys.onReturnPressed: entry.listModel.toggleFold(entry.itemId)
                Keys.onSpacePressed: entry.listModel.toggleFold(entry.itemId)

                Rectangle {
                    id: headerShape
                    anchors.fill: parent
                    anchors.leftMargin: 8
                    anchors.rightMargin: 8
                    radius: Theme.radiusSm
                    color: entry.highlighted ? Theme.accent : "transparent"
                }
                Icon {
                    id: chevron
                    anchors.left: parent.left
                    anchors.leftMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    width: 12
                    height: 12
                    name: entry.folded ? "chevron-right" : "chevron-down"
                    color: Theme.mutedForeground
                }
                Text {
                    anchors.left: chevron.right
                    anchors.leftMargin: 6
                    anchors.right: parent.right
                    anchors.rightMargin: addButton.visible ? addButton.width + 18 : 8
                    anchors.verticalCenter: parent.verticalCenter
                    text: entry.name.toUpperCase()
                    color: Theme.mutedForeground
                    font.family: Theme.bodyFont
                    font.pixelSize: Theme.textXs
                    font.weight: Theme.weightSemibold
                    font.letterSpacing: 1.2
                    elide: Text.ElideRight
                }
                FocusRing {
                    target: headerShape
                    shown: header.activeFocus
                    anchors.margins: -1
                }
                RowMouse {
                    anchors.fill: parent
                    anchors.rightMargin: addButton.visible ? addButton.width + 10 : 0
                }
            }

            IconButton {
                id: addButton
                objectName: "addToCategory:" + entry.name
                visible: entry.listModel.canArrange
                anchors.right: parent.right
                anchors.rightMargin: 10
                anchors.verticalCenter: header.verticalCenter
                width: 24
                height: 24
                iconName: "plus"
                text: entry.addLabel
                onClicked: entry.addMenuRequested(entry.itemId, addButton)
            }
        }
    }
}
