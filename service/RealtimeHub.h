#pragma once

#include "RealtimeTypes.h"

#include <QFuture>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <memory>

class QWebSocket;

namespace tavrel::service {

class ChangeListener;
class Credentials;
class PgPool;
class RealtimeConnection;
class SchemaCache;

// Everything the realtime sockets share: which connection has joined which room, presence entries,
// broadcast fan-out, and the delivery of row changes to the subscribers allowed to read them.
class RealtimeHub : public QObject {
    Q_OBJECT
public:
    RealtimeHub(PgPool* pool, SchemaCache* schema, const Credentials* credentials, QObject* parent = nullptr);
    ~RealtimeHub() override;

    void start();
    void accept(std::unique_ptr<QWebSocket> socket);

    const Credentials& credentials() const { return *m_credentials; }
    SchemaCache& schema() const { return *m_schema; }

    // Row-level checks of a private channel, run off the event loop.
    QFuture<ChannelPermissions> authorize(const Caller& caller, const QString& name);

    void joined(RealtimeConnection* conn, const ChannelState& channel);
    void left(RealtimeConnection* conn, const ChannelState& channel);
    void connectionClosed(RealtimeConnection* conn);
    QJsonObject presenceState(const ChannelState& channel) const;
    void track(RealtimeConnection* conn, const ChannelState& channel, const QJsonObject& meta);
    void untrack(RealtimeConnection* conn, const ChannelState& channel);
    void broadcast(RealtimeConnection* sender, const ChannelState& channel, const QJsonObject& message);

    static int subscriptionId(const ChangeSubscription& s, const QString& filter);

private:
    struct PresenceMeta {
        quint64 connection;
        QString phxRef;
        QJsonObject payload;
    };
    struct ChangeTarget {
        quint64 connection;
        QString topic;
        QList<int> ids;
        QByteArray settings; // how the subscriber reaches the database (CallerSession)
    };

    void onChange(const QByteArray& payload);
    void reloadSchema();
    void deliverChange(const QList<ChangeTarget>& targets, const QJsonObject& data);
    void sweep();
    void sendPresenceDiff(const QString& room, const QJsonObject& joins, const QJsonObject& leaves);
    QString newPresenceRef();

    PgPool* m_pool;
    SchemaCache* m_schema;
    const Credentials* m_credentials;
    ChangeListener* m_listener = nullptr;
    QHash<quint64, RealtimeConnection*> m_connections;
    QHash<QString, QSet<quint64>> m_rooms;
    QHash<QString, QHash<QString, QList<PresenceMeta>>> m_presence; // room -> key -> metas
    quint64 m_nextId = 1;
    quint64 m_nextPresenceRef = 1;
    QThreadPool m_changeWorker; // one thread: changes are checked and delivered in commit order
    QThreadPool m_reloadWorker; // one thread: catalogue reloads, away from the event loop
    std::atomic_bool m_reloadQueued = false;
    QTimer m_sweepTimer;
};

} // namespace tavrel::service
