#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

namespace tavrel::service {

// The sockets in one room and the room's presence entries. Presence changes are gathered into one
// pending diff, announced once per coalescing window in the protocol's shapes: a state of
// {key: {metas: [...]}} and diffs of {joins: {...}, leaves: {...}}, each meta with its unique phx_ref
// (and phx_ref_prev when it replaced one of the same socket). A meta that joins and leaves within one
// window is never announced at all.
class RealtimeRoom {
public:
    explicit RealtimeRoom(QString topic) : m_topic(std::move(topic)) {}

    const QString& topic() const { return m_topic; }
    QSet<quint64> members;
    // Joiners that are owed the full state at the end of the window, instead of its diff.
    QSet<quint64> awaitingState;

    void track(quint64 connection, const QString& key, const QJsonObject& payload, const QString& phxRef);
    // Gives whether the connection had an entry under the key.
    bool untrack(quint64 connection, const QString& key);
    bool hasPendingDiff() const { return !m_joins.isEmpty() || !m_leaves.isEmpty(); }
    // The pending diff as JSON, and forgets it.
    QByteArray takeDiff();
    // The full state as JSON, encoded once per change of the entries.
    const QByteArray& state();
    bool isEmpty() const { return members.isEmpty() && m_entries.isEmpty(); }
    // Gives back the room its sets and tables kept for members who have left.
    void squeeze();

private:
    struct Meta {
        quint64 connection;
        QString phxRef;
        QString previousRef; // the announced entry this one replaced
        QJsonObject payload;
        bool announced = false;
    };
    static QJsonObject metaJson(const Meta& meta, bool withPrevious);

    QString m_topic;
    QHash<QString, QList<Meta>> m_entries; // key -> metas
    QHash<QString, QList<QJsonObject>> m_joins;
    QHash<QString, QList<QJsonObject>> m_leaves;
    QByteArray m_state;
    bool m_stateCurrent = false;
};

} // namespace tavrel::service
