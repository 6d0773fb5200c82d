import QtQuick

// A row that wraps, centred in its parent: as wide as its shown items need, at most as wide as the
// parent. (A Flow sized by its own implicit width lays out one item per line.)
Flow {
    id: flow

    readonly property real naturalWidth: {
        let total = 0
        let count = 0
        for (let i = 0; i < flow.children.length; ++i) {
            const child = flow.children[i]
            if (!child.visible || child.width <= 0)
                continue
            total += child.width
            ++count
        }
        return total + Math.max(0, count - 1) * flow.spacing
    }

    width: parent ? Math.min(parent.width, naturalWidth) : naturalWidth
    anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
}
