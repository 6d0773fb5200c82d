import QtQuick
import TavrelChat
import TavrelChat.Screens

// The frame of a management dialog: reads afresh what its view model shows at each opening, hands
// on what the view model announces, and closes once its action has succeeded.
DialogFrame {
    id: dialog

    property DialogModel model: null

    // The action succeeded; the result is the new or joined record's id where there is one.
    signal finished(string result)
    // A text for the flash banner.
    signal notice(string text)
    signal refreshServers()
    signal refreshChannels()
    signal refreshMembers()

    onAboutToShow: {
        if (model)
            model.load()
    }

    Connections {
        target: dialog.model
        function onFinished(result) {
            dialog.close()
            dialog.finished(result)
        }
        function onNotice(text) { dialog.notice(text) }
        function onRefreshServers() { dialog.refreshServers() }
        function onRefreshChannels() { dialog.refreshChannels() }
        function onRefreshMembers() { dialog.refreshMembers() }
    }
}
