import QtQuick
import QtQuick.Dialogs

// Loaded by FileChooser when a file is first asked for.
FileDialog {}
