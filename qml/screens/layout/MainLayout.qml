// Components made by a Loader reach the ids of this file through its context: Qt 6.4 refuses to
// load bound components from a Loader, so these stay unbound.
// qmllint disable unqualified
import QtQuick
import QtQuick.Templates as T
import TavrelChat
import TavrelChat.App
import TavrelChat.Screens

// Everything a signed-in person sees: the preview strip and the flash banner above the server rail,
// the channel sidebar, the routed main area and the member list. On narrow windows the columns that
// do not stand by themselves open as drawers over a dimming layer.
Rectangle {
    id: layout
    objectName: "mainLayout"

    color: Theme.chat

    CommunityContext {
        id: communityContext
        objectName: "community"
        app: App
        windowWidth: layout.width
        onDialogRequested: (dialog, target) => dialogHost.open(dialog, target)
    }

    readonly property real railWidth: 72
    readonly property real columnWidth: 240
    readonly property real bannersHeight: banners.height
    readonly property real columnsHeight: height - bannersHeight
    readonly property real mainLeft: (communityContext.railStands ? railWidth : 0)
                                     + (communityContext.sidebarStands ? columnWidth : 0)
    readonly property real mainRight: communityContext.memberListStands ? columnWidth : 0

    Shortcut {
        sequences: ["Alt+Up"]
        onActivated: communityContext.stepChannel(-1)
    }
    Shortcut {
        sequences: ["Alt+Down"]
        onActivated: communityContext.stepChannel(1)
    }

    Column {
        id: banners
        width: parent.width

        Rectangle {
            objectName: "previewStrip"
            visible: communityContext.previewMode
            width: parent.width
            height: visible ? previewText.implicitHeight + 12 : 0
            color: Theme.primary
            Text {
                id: previewText
                anchors.centerIn: parent
                width: parent.width - 2 * Theme.rem
                horizontalAlignment: Text.AlignHCenter
                text: communityContext.previewText
                color: Theme.primaryForeground
                font.family: Theme.bodyFont
                font.pixelSize: Theme.textXs
                font.weight: Theme.weightMedium
                elide: Text.ElideRight
            }
        }

        Rectangle {
            objectName: "connectionStrip"
            visible: communityContext.connectionNotice !== ""
            width: parent.width
            height: visible ? 28 : 0
            color: Theme.secondary
            Text {
                anchors.centerIn: parent
                text: communityContext.connectionNotice
                color: Theme.secondaryForeground
                font.family: Theme.bodyFont
                font.pixelSize: Theme.textXs
            }
        }

        FlashBanner {
            width: parent.width
            text: communityContext.notice
            onDismissed: communityContext.notify("")
        }
    }

    // The routed main area.
    Item {
        id: main
        objectName: "mainArea"
        x: layout.mainLeft
        y: layout.bannersHeight
        width: layout.width - layout.mainLeft - layout.mainRight
        height: layout.columnsHeight

        Rectangle {
            id: serversBar
            visible: communityContext.narrow && !communityContext.hasServer
            width: parent.width
            height: visible ? 56 : 0
            color: Theme.chat
            AppButton {
                objectName: "serversDrawerButton"
                anchors.left: parent.left
                anchors.leftMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                look: "secondary"
                size: "sm"
                iconName: "menu"
                text: "Servers"
                onClicked: communityContext.setDrawer("servers")
            }
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: Theme.border
            }
        }

        Item {
            id: routed
            anchors.top: serversBar.bottom
            anchors.bottom: parent.bottom
            width: parent.width

            Loader {
                anchors.fill: parent
                active: App.router.route === "index"
                sourceComponent: ServerHome { community: communityContext }
            }
            Loader {
                anchors.fill: parent
                active: App.router.route === "server"
                sourceComponent: ServerLanding { community: communityContext }
            }
            // A fresh channel page for every channel opened.
            Repeater {
                model: App.router.route === "channel" ? [communityContext.channelId] : []
                ChannelView {
                    required property string modelData
                    width: routed.width
                    height: routed.height
                    community: communityContext
                    channelId: modelData
                }
            }
            // The community pages, opened from the account menu.
            Loader {
                anchors.fill: parent
                active: App.router.route === "feedback"
                sourceComponent: FeedbackBoard { onNotice: text => communityContext.notify(text) }
            }
            Loader {
                anchors.fill: parent
                active: App.router.route === "notices"
                sourceComponent: NoticesPage { onNotice: text => communityContext.notify(text) }
            }
            Loader {
                anchors.fill: parent
                active: App.router.route === "admin"
                sourceComponent: ModeratorPage { onNotice: text => communityContext.notify(text) }
            }
        }
    }

    // Columns. Each one stands in its place, or lies over everything as a drawer.
    T.AbstractButton {
        id: shade
        objectName: "drawerShade"
        visible: communityContext.dimmed
        anchors.fill: parent
        z: 10
        Accessible.role: Accessible.Button
        Accessible.name: "Close menu"
        background: Rectangle { color: Theme.drawerShade }
        onClicked: communityContext.setDrawer("")
    }

    Loader {
        id: rail
        active: communityContext.railDrawn
        x: 0
        y: layout.bannersHeight
        z: communityContext.railStands ? 0 : 11
        width: communityContext.railStands ? layout.railWidth : 76
        height: layout.columnsHeight
        sourceComponent: ServerRail {
            community: communityContext
            dialogs: dialogHost
        }
    }

    Loader {
        id: sidebar
        active: communityContext.sidebarDrawn
        x: communityContext.sidebarStands ? layout.railWidth : 0
        y: layout.bannersHeight
        z: communityContext.sidebarStands ? 0 : 11
        width: communityContext.sidebarStands ? layout.columnWidth : 288
        height: layout.columnsHeight
        sourceComponent: ChannelSidebar {
            community: communityContext
            dialogs: dialogHost
        }
    }

    Loader {
        id: memberList
        active: communityContext.memberListDrawn
        x: layout.width - width
        y: layout.bannersHeight
        z: communityContext.memberListStands ? 0 : 11
        width: communityContext.memberListStands ? layout.columnWidth : 288
        height: layout.columnsHeight
        sourceComponent: MemberList {
            community: communityContext
            dialogs: dialogHost
        }
    }

    DialogHost {
        id: dialogHost
        anchors.fill: parent
        z: 20
        onNotice: (text) => communityContext.notify(text)
        onFinished: (dialog, result) => communityContext.dialogFinished(dialog, dialogHost.targets[dialog] || {}, result)
        onRefreshServers: communityContext.reloadServers()
        onRefreshChannels: communityContext.refreshChannels()
        onRefreshMembers: communityContext.reloadMembers()
    }

    Shortcut {
        sequences: ["Esc"]
        enabled: communityContext.dimmed
        onActivated: communityContext.setDrawer("")
    }
}
