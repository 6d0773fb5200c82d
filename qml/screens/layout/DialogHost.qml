import QtQuick

// The dialogs the layout owns. Each is made when first opened and kept while the layout lives, so a
// dialog that keeps what was typed keeps it; the others read afresh at each opening. `has` says
// which of them this build can show; the entries and buttons that open the others are disabled.
//
// A dialog view may declare properties named like the keys of the target it is opened for
// (serverId, channelId, kind, categoryId, userId, …): they are set before every opening. It may
// announce finished(result), notice(text), refreshServers(), refreshChannels() and
// refreshMembers(); the host hands them on (finished with the dialog's name; `targets` holds
// what each dialog was last opened for).
Item {
    id: host

    // Dialog name -> its view, relative to this file.
    readonly property var views: ({
        "createServer": "../dialogs/CreateServerDialog.qml",
        "joinServer": "../dialogs/JoinServerDialog.qml",
        "channel": "../dialogs/ChannelDialog.qml",
        "category": "../dialogs/CategoryDialog.qml",
        "serverSettings": "../dialogs/ServerSettingsDialog.qml",
        "roles": "../dialogs/RolesDialog.qml",
        "report": "../dialogs/ReportDialog.qml",
        "ban": "../dialogs/BanDialog.qml",
        "profile": "../profile/ProfileDialog.qml"
    })

    signal finished(string dialog, string result)
    signal notice(string text)
    signal refreshServers()
    signal refreshChannels()
    signal refreshMembers()

    readonly property var instances: ({})
    readonly property var targets: ({})

    function has(name) {
        return views[name] !== undefined
    }

    function make(name) {
        const component = Qt.createComponent(Qt.resolvedUrl(views[name]))
        if (component.status !== Component.Ready) {
            console.warn("dialog", name, component.errorString())
            return null
        }
        const dialog = component.createObject(host)
        if (!dialog)
            return null
        const hook = (signalName, handler) => {
            if (dialog[signalName] !== undefined)
                dialog[signalName].connect(handler)
        }
        hook("finished", result => host.finished(name, result))
        hook("notice", text => host.notice(text))
        hook("refreshServers", () => host.refreshServers())
        hook("refreshChannels", () => host.refreshChannels())
        hook("refreshMembers", () => host.refreshMembers())
        instances[name] = dialog
        return dialog
    }

    function open(name, target) {
        if (!has(name))
            return
        const dialog = instances[name] || make(name)
        if (!dialog)
            return
        targets[name] = target || {}
        for (const key in targets[name]) {
            if (key in dialog)
                dialog[key] = targets[name][key]
        }
        dialog["open"]()
    }
}
