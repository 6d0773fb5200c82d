import QtQuick
import TavrelChat
import TavrelChat.App

// One management dialog open over an empty window, for looking at (see dialog_gallery.cpp).
Window {
    id: window

    property string dialogName: "serverSettings"
    property string serverId: ""
    property string memberId: ""
    property string targetKey: ""

    visible: true
    color: Theme.chat

    ServerSettingsDialog { id: serverSettings; serverId: window.serverId }
    RolesDialog { id: roles; serverId: window.serverId }
    CreateServerDialog { id: createServer }
    JoinServerDialog { id: joinServer }
    ChannelDialog { id: channel; serverId: window.serverId; kind: "media" }
    CategoryDialog { id: category; serverId: window.serverId }
    ReportDialog { id: report; reportTitle: "Report Bo"; targetUserId: window.memberId; serverId: window.serverId }
    BanDialog { id: ban; serverId: window.serverId; userId: window.memberId; displayName: "Bo" }
    ConfirmDialog { id: confirm; question: "Delete Book Club? Messages in it will be removed." }

    readonly property var dialogs: ({
        serverSettings: serverSettings, roles: roles, createServer: createServer, joinServer: joinServer,
        channel: channel, category: category, report: report, ban: ban, confirm: confirm
    })

    Connections {
        target: roles.model
        function onTargetsChanged() {
            if (window.targetKey !== "")
                roles.model.targetKey = window.targetKey
        }
    }

    // Half a second after the dialog has opened, its lists have arrived and it can be pictured.
    signal readyForPicture()

    Timer {
        interval: 50
        running: true
        onTriggered: {
            const dialog = window.dialogs[window.dialogName]
            dialog.openedChanged.connect(settle.start)
            dialog.open()
        }
    }
    Timer {
        id: settle
        interval: 500
        onTriggered: window.readyForPicture()
    }
}
