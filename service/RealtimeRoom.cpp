/*
 * Keeps one room's presence entries per key and turns their changes into the protocol's JSON.
 * track and untrack edit m_entries and record pending joins and leaves; takeDiff sends and clears
 * those records and marks every remaining entry announced, so any later replacement or removal of
 * it shows up as a leave. state encodes all entries once and reuses the bytes until a track, or an
 * untrack that found something, clears m_stateCurrent.
 */
#include "RealtimeRoom.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace tavrel::service {

namespace {

// Groups the metas under their keys as {key: {metas: [...]}}; an empty table gives {}.
QJsonObject keyedMetas(const QHash<QString, QList<QJsonObject>>& byKey) {
    QJsonObject out;
    for (auto it = byKey.cbegin(); it != byKey.cend(); ++it) {
        QJsonArray metas;
        for (const QJsonObject& m : it.value())
            metas.append(m);
        out.insert(it.key(), QJsonObject{{"metas", metas}});
    }
    return out;
}

} // namespace

// Only joins pass withPrevious, so leaves and the full state never carry phx_ref_prev.
QJsonObject RealtimeRoom::metaJson(const Meta& meta, bool withPrevious) {
    QJsonObject out = meta.payload;
    out.insert("phx_ref", meta.phxRef);
    if (withPrevious && !meta.previousRef.isEmpty())
        out.insert("phx_ref_prev", meta.previousRef);
    return out;
}

void RealtimeRoom::track(quint64 connection, const QString& key, const QJsonObject& payload,
                         const QString& phxRef) {
    auto& metas = m_entries[key];
    Meta meta{connection, phxRef, {}, payload};
    // Replaces only the first entry of this connection under the key, then breaks.
    for (int i = 0; i < metas.size(); ++i) {
        if (metas[i].connection != connection)
            continue;
        const Meta old = metas.takeAt(i);
        // An announced entry is announced as leaving, and the new join points back at it through
        // phx_ref_prev.
        if (old.announced) {
            m_leaves[key].append(metaJson(old, false));
            meta.previousRef = old.phxRef;
        } else {
            // Replaced before anyone heard of it: the new entry simply takes its place.
            meta.previousRef = old.previousRef;
            // Example: r1 announced, then replaced by r2 (prev r1), then r2 by r3 within the
            // window; r2's join is dropped and r3 inherits prev r1, so the diff says leave r1,
            // join r3.
            auto& pending = m_joins[key];
            pending.removeIf(
                [&](const QJsonObject& m) { return m.value("phx_ref").toString() == old.phxRef; });
            if (pending.isEmpty())
                m_joins.remove(key);
        }
        break;
    }
    m_joins[key].append(metaJson(meta, true));
    metas.append(meta);
    m_stateCurrent = false;
}

bool RealtimeRoom::untrack(quint64 connection, const QString& key) {
    const auto it = m_entries.find(key);
    if (it == m_entries.end())
        return false;
    bool found = false;
    // Walks backwards so that takeAt does not skip entries. Unlike track, it removes every entry
    // the connection has under the key.
    for (int i = it->size() - 1; i >= 0; --i) {
        if ((*it)[i].connection != connection)
            continue;
        const Meta old = it->takeAt(i);
        found = true;
        if (old.announced) {
            m_leaves[key].append(metaJson(old, false));
            continue;
        }
        // An entry never announced only cancels its pending join, which is how a join and leave
        // within one window stay unheard.
        auto pending = m_joins.find(key);
        if (pending != m_joins.end()) {
            pending->removeIf(
                [&](const QJsonObject& m) { return m.value("phx_ref").toString() == old.phxRef; });
            if (pending->isEmpty())
                m_joins.erase(pending);
        }
    }
    // An empty key is dropped so that state() and isEmpty() no longer see it.
    if (it->isEmpty())
        m_entries.erase(it);
    if (found)
        m_stateCurrent = false;
    return found;
}

void RealtimeRoom::squeeze() {
    members.squeeze();
    awaitingState.squeeze();
    m_entries.squeeze();
    m_joins.squeeze();
    m_leaves.squeeze();
    // A stale cache is freed outright rather than shrunk, since state() rebuilds it anyway.
    if (m_stateCurrent)
        m_state.squeeze();
    else
        m_state = QByteArray(); // encoded again when next asked for
}

QByteArray RealtimeRoom::takeDiff() {
    const QJsonObject diff{{"joins", keyedMetas(m_joins)}, {"leaves", keyedMetas(m_leaves)}};
    m_joins.clear();
    m_leaves.clear();
    // Every entry still present has now been heard, so later changes to it produce leaves.
    for (auto& metas : m_entries)
        for (Meta& m : metas)
            m.announced = true;
    return QJsonDocument(diff).toJson(QJsonDocument::Compact);
}

const QByteArray& RealtimeRoom::state() {
    if (m_stateCurrent)
        return m_state;
    QJsonObject state;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        QJsonArray metas;
        for (const Meta& m : it.value())
            metas.append(metaJson(m, false));
        state.insert(it.key(), QJsonObject{{"metas", metas}});
    }
    m_state = QJsonDocument(state).toJson(QJsonDocument::Compact);
    m_stateCurrent = true;
    return m_state;
}

} // namespace tavrel::service
