/*
 * Keeps the presence of one channel as an ordered list of keys, each with its entries, and reports
 * what each update changed. applyState compares a full state with the current one and derives join
 * and leave lists; syncDiff applies those lists and the lists carried by diffs. Entries are
 * matched by their phx_ref. After awaitState, diffs are queued until the next full state arrives
 * and are then replayed after it, in their arrival order.
 */
#include "PresenceState.h"

#include <QJsonArray>
#include <QSet>

#include <algorithm>

namespace tavrel::hosted {

namespace {

using Entries = std::vector<std::pair<QString, PresenceState::Metas>>;

QString refOf(const QJsonObject& meta) {
    return meta.value(QStringLiteral("phx_ref")).toString();
}

QSet<QString> refsOf(const PresenceState::Metas& metas) {
    QSet<QString> refs;
    for (const QJsonObject& meta : metas)
        refs.insert(refOf(meta));
    return refs;
}

// A presence without a "metas" array gives an empty list.
PresenceState::Metas metasOf(const QJsonValue& presence) {
    PresenceState::Metas metas;
    for (const QJsonValue& meta : presence.toObject().value(QStringLiteral("metas")).toArray())
        metas.append(meta.toObject());
    return metas;
}

// Entries follow the object's iteration order, which QJsonObject sorts by key.
Entries entriesOf(const QJsonObject& object) {
    Entries entries;
    for (auto it = object.begin(); it != object.end(); ++it)
        entries.emplace_back(it.key(), metasOf(it.value()));
    return entries;
}

} // namespace

// A linear search; the pointer stays valid only until m_state gains or loses an entry.
PresenceState::Metas* PresenceState::find(const QString& key) {
    for (auto& [k, metas] : m_state) {
        if (k == key)
            return &metas;
    }
    return nullptr;
}

// Keys missing from the new state leave with all their entries. For a key present in both, entries
// are compared by ref: current {1,2} against incoming {2,3} gives a join of [3] and a leave of
// [1]. A key whose refs are unchanged produces no change.
PresenceState::Changes PresenceState::applyState(const QJsonObject& state) {
    const Entries incoming = entriesOf(state);
    Entries joins;
    Entries leaves;
    for (const auto& [key, metas] : m_state) {
        const bool stays =
            std::any_of(incoming.begin(), incoming.end(), [&](const auto& e) { return e.first == key; });
        if (!stays)
            leaves.emplace_back(key, metas);
    }
    for (const auto& [key, metas] : incoming) {
        const Metas* current = find(key);
        if (!current) {
            joins.emplace_back(key, metas);
            continue;
        }
        const QSet<QString> newRefs = refsOf(metas);
        const QSet<QString> currentRefs = refsOf(*current);
        Metas joined;
        Metas left;
        for (const QJsonObject& meta : metas) {
            if (!currentRefs.contains(refOf(meta)))
                joined.append(meta);
        }
        for (const QJsonObject& meta : *current) {
            if (!newRefs.contains(refOf(meta)))
                left.append(meta);
        }
        if (!joined.isEmpty())
            joins.emplace_back(key, joined);
        if (!left.isEmpty())
            leaves.emplace_back(key, left);
    }
    Changes changes = syncDiff(joins, leaves);
    // Set before the replay, so that applyDiff applies the queued diffs rather than queuing them
    // again.
    m_synced = true;
    const QList<QJsonObject> pending = std::exchange(m_pendingDiffs, {});
    for (const QJsonObject& diff : pending) {
        const Changes more = applyDiff(diff);
        changes.joins += more.joins;
        changes.leaves += more.leaves;
    }
    return changes;
}

PresenceState::Changes PresenceState::applyDiff(const QJsonObject& diff) {
    // Until the state of the current join arrives, each diff is kept and an empty set of changes
    // is returned.
    if (!m_synced) {
        m_pendingDiffs.append(diff);
        return {};
    }
    return syncDiff(entriesOf(diff.value(QStringLiteral("joins")).toObject()),
                    entriesOf(diff.value(QStringLiteral("leaves")).toObject()));
}

// For each joined key, the old entries that the join replaces by ref are dropped and the joined
// entries are appended. With before [1,2] and joined [2',3], the result is [1,2',3] and the
// change's current is [1,2]. For a new key, current is empty and the key goes at the end of the
// list.
PresenceState::Changes PresenceState::syncDiff(const Entries& joins, const Entries& leaves) {
    Changes changes;
    for (const auto& [key, joined] : joins) {
        Metas* current = find(key);
        const Metas before = current ? *current : Metas();
        Metas merged;
        const QSet<QString> joinedRefs = refsOf(joined);
        for (const QJsonObject& meta : before) {
            if (!joinedRefs.contains(refOf(meta)))
                merged.append(meta);
        }
        merged += joined;
        if (current)
            *current = merged;
        else
            m_state.emplace_back(key, merged);
        changes.joins.append(Change{key, before, joined});
    }
    for (const auto& [key, left] : leaves) {
        Metas* current = find(key);
        // A leave for an unknown key is ignored and reported to no one.
        if (!current)
            continue;
        const QSet<QString> leftRefs = refsOf(left);
        current->removeIf([&](const QJsonObject& meta) { return leftRefs.contains(refOf(meta)); });
        // The change's current is what remains after the removal, which is empty when the key's
        // last entry left.
        changes.leaves.append(Change{key, *current, left});
        // The key is removed once it has no entries; current is not used after the erase.
        if (current->isEmpty())
            m_state.erase(
                std::remove_if(m_state.begin(), m_state.end(), [&](const auto& e) { return e.first == key; }),
                m_state.end());
    }
    return changes;
}

std::vector<std::pair<QString, PresenceState::Metas>> PresenceState::list() const {
    Entries entries;
    for (const auto& [key, metas] : m_state) {
        Metas shown;
        // Each entry is copied, so the renaming of phx_ref to presence_ref and the dropped
        // phx_ref_prev do not touch the stored state.
        for (QJsonObject meta : metas) {
            meta.insert(QStringLiteral("presence_ref"), meta.take(QStringLiteral("phx_ref")));
            meta.remove(QStringLiteral("phx_ref_prev"));
            shown.append(meta);
        }
        entries.emplace_back(key, shown);
    }
    return entries;
}

} // namespace tavrel::hosted
