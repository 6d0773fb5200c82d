import QtQuick
import TavrelChat

// A checkbox that shows what its view model holds: a click asks for the change (changeRequested)
// and the box follows once the view model has taken it.
CheckRow {
    id: box

    signal changeRequested(bool on)

    width: implicitWidth
    nextCheckState: function() { return box.checkState }
    onClicked: changeRequested(!checked)
}
