#pragma once

// Who is present in one realtime channel, kept by the Phoenix presence rules: the full state the
// service sends after each join, then the joins and leaves it sends as diffs. Each key (a person)
// holds one entry per connection that tracks it, the oldest first.

#include <QJsonObject>
#include <QList>
#include <QString>

#include <utility>
#include <vector>

namespace tavrel::hosted {

class PresenceState {
public:
    using Metas = QList<QJsonObject>;

    struct Change {
        QString key;
        Metas current; // a join: the key's entries before it; a leave: those that remain
        Metas changed; // the entries that joined or left
    };
    struct Changes {
        QList<Change> joins;
        QList<Change> leaves;
    };

    // A new join is under way: diffs wait for its full state.
    void awaitState() { m_synced = false; }
    // The full state after a join; gives what changed, and applies the diffs that waited for it.
    Changes applyState(const QJsonObject& state);
    // One diff {joins, leaves}; kept for later while the state of the current join has not arrived.
    Changes applyDiff(const QJsonObject& diff);
    bool synced() const { return m_synced; }

    // Every key with its entries, in the order the keys appeared; `phx_ref` reads as `presence_ref`.
    std::vector<std::pair<QString, Metas>> list() const;

private:
    Changes syncDiff(const std::vector<std::pair<QString, Metas>>& joins,
                     const std::vector<std::pair<QString, Metas>>& leaves);
    Metas* find(const QString& key);

    std::vector<std::pair<QString, Metas>> m_state;
    QList<QJsonObject> m_pendingDiffs;
    bool m_synced = false;
};

} // namespace tavrel::hosted
