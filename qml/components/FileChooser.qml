import QtQuick

// The platform's file dialog, made the first time it is opened: the dialogs module it comes from
// is a handful of libraries that the program does not load until someone picks a file.
Item {
    id: chooser

    property string title: ""
    property var nameFilters: []

    signal chosen(url file)

    // The dialog's type stays unknown to the linter here, which is the point of loading it late.
    // qmllint disable type property
    function open() {
        loader.active = true
        loader.item.open()
    }

    Loader {
        id: loader
        active: false
        source: "FileChooserDialog.qml"
        onLoaded: {
            item.title = Qt.binding(() => chooser.title)
            item.nameFilters = Qt.binding(() => chooser.nameFilters)
        }
    }

    Connections {
        target: loader.item
        ignoreUnknownSignals: true
        function onAccepted() { chooser.chosen(loader.item.selectedFile) }
    }
    // qmllint enable type property
}
