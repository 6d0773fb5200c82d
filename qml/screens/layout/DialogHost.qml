import QtQuick

// The dialogs the layout owns, each loaded when first opened. `has` says which of them this build
// can show; the entries and buttons that open the others are disabled.
Item {
    id: host

    // Dialog name -> its view, relative to this file.
    readonly property var views: ({})

    signal finished(string dialog, string result)
    signal notice(string text)

    function has(name) {
        return views[name] !== undefined
    }

    function open(name, target) {
        if (!has(name))
            return
        loader.target = target
        loader.setSource(views[name], target)
        if (loader.item && loader.item.open)
            loader.item.open()
    }

    Loader {
        id: loader
        property var target: ({})
        property string dialog: ""
    }
}
