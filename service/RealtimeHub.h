#pragma once

#include "RealtimeRoom.h"
#include "RealtimeTypes.h"
#include "RowVisibility.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QHash>
#include <QJsonObject>
#include <QMultiMap>
#include <QObject>
#include <QSet>
#include <QThreadPool>
#include <QTimer>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

class QTcpSocket;
class QWebSocket;

namespace tavrel::service {

class ChangeListener;
class Credentials;
class PgPool;
class RealtimeConnection;
class SchemaCache;

// Everything the realtime sockets share: which connection has joined which room, presence entries,
// broadcast fan-out, the delivery of row changes to the subscribers allowed to read them, and the
// access decisions behind both, which are taken again whenever the facts behind them change.
class RealtimeHub : public QObject {
    Q_OBJECT
public:
    RealtimeHub(PgPool* pool, SchemaCache* schema, const Credentials* credentials, QObject* parent = nullptr);
    ~RealtimeHub() override;

    void start();
    // Deliveries (one per subscribed channel) that may wait for their visibility checks; by default about
    // 100 changes to 5 000 subscribers, some tens of megabytes. A change beyond them errs on its channels
    // instead of waiting.
    void setChangeBacklog(qsizetype deliveries) { m_maxQueuedTargets = deliveries; }
    // `transport`: the connection the socket was upgraded from, if known (frames sent to many sockets
    // are written there in their shared wire form).
    void accept(std::unique_ptr<QWebSocket> socket, QTcpSocket* transport = nullptr);

    const Credentials& credentials() const { return *m_credentials; }
    // Resolves an access token as Credentials does, sharing the result between the sockets and channels
    // that present the same token (one sign-in's sockets keep one copy of its claims). Throws TokenError.
    struct Resolved {
        Caller caller;
        QByteArray identity; // identityKey(caller)
    };
    const Resolved& resolve(const QByteArray& token);
    SchemaCache& schema() const { return *m_schema; }

    using AccessCallback = std::function<void(const ChannelPermissions&)>;
    // Decides what a caller may do in a private room. Decisions are kept per caller and room until the
    // facts behind them change; `fresh` asks the database in any case. The callback runs on this thread,
    // with a decision taken after every fact change announced before it was asked for.
    void authorizeRoom(const Caller& caller, const QString& name, bool fresh, QObject* context,
                       AccessCallback done);

    void joined(RealtimeConnection* conn, const ChannelState& channel);
    // A channel asks for row changes: they are listened for before this returns.
    void hearChanges();
    void left(RealtimeConnection* conn, const ChannelState& channel);
    void connectionClosed(RealtimeConnection* conn);
    void track(RealtimeConnection* conn, const ChannelState& channel, const QJsonObject& meta);
    void untrack(RealtimeConnection* conn, const ChannelState& channel);
    void broadcast(RealtimeConnection* sender, const ChannelState& channel, const QJsonObject& message);
    // Closes the channel when the caller's token expires (unless a newer token arrived by then).
    void watchExpiry(RealtimeConnection* conn, const ChannelState& channel);
    // Stops watching the channel's current token (the channel closes, or a newer token replaces it).
    void forgetExpiry(RealtimeConnection* conn, const ChannelState& channel);

    static int subscriptionId(const ChangeSubscription& s, const QString& filter);

    // How long presence changes gather before they are announced: 50 ms, longer in large rooms (a tenth
    // of a millisecond per member, at most a second) so that each member gets a few diffs a second.
    static int presenceWindowMs(qsizetype members);
    // Presence output of one window beyond which the memory it passed through is handed back soon.
    static constexpr qint64 kLargeOutputChars = 4 * 1024 * 1024;
    // A socket that sends nothing for this long (clients send a heartbeat every 25-30 s) is closed.
    static constexpr qint64 kIdleLimitMs = 60000;

private:
    struct ChangeTarget {
        quint64 connection;
        QString topic;
        QList<int> ids;
        QByteArray identity;
    };
    struct PendingDecision {
        quint64 sequence = 0;
        QList<std::pair<QPointer<QObject>, AccessCallback>> waiting;
    };

    // The row-level checks of a private room, off the event loop.
    QFuture<ChannelPermissions> checkRoom(const Caller& caller, const QString& name);
    void onChange(const QByteArray& payload);
    void onAccessChanged(const QByteArray& payload);
    void reloadSchema();
    void keepPartitions();
    void deliverChange(const QList<ChangeTarget>& targets, const QByteArray& data);
    // Runs `work` on the change worker and what it gives back on this thread; counted meanwhile.
    void onChangeWorker(std::function<std::function<void()>()> work);
    void dequeued(qsizetype deliveries);
    void sweep();
    void placeIdleCheck(quint64 connection, qint64 inMs);
    void flushPresence();
    void markPresenceDirty(const QString& room);
    // Opens and closes count one each; memory is handed back once they stop, if there were enough.
    void releaseMemorySoon(int churn = 1);
    // Drops what is kept for callers without an open socket, shrinks the tables to what they hold and
    // hands the freed heap back to the system.
    void releaseMemory();
    static constexpr int kTrimAfterChurn = 100;
    quint64 accessEpoch(const QString& userId) const;
    QString newPresenceRef();

    PgPool* m_pool;
    SchemaCache* m_schema;
    const Credentials* m_credentials;
    ChangeListener* m_listener = nullptr;
    QHash<quint64, RealtimeConnection*> m_connections;
    QHash<QString, RealtimeRoom> m_rooms;
    QHash<QString, qint64> m_dirtyRooms; // room -> when its diff is due (m_clock ms)
    QTimer m_presenceTimer;
    QElapsedTimer m_clock;
    // Idle checks on a wheel of one-second slots: each socket is looked at about once a minute, however
    // often it sends, instead of every socket on every pass.
    std::array<QList<quint64>, 64> m_idleWheel;
    qint64 m_wheelSecond = 0;
    QMultiMap<qint64, std::pair<quint64, QString>> m_expiries; // token expiry (s) -> connection, topic
    // Memory of many closed sockets is handed back to the system once the closing is over.
    int m_churnSinceTrim = 0;
    QHash<QByteArray, Resolved> m_callers; // token -> caller, while the token is valid
    QTimer m_trimTimer;
    quint64 m_nextId = 1;
    quint64 m_nextPresenceRef = 1;

    // Room decisions: identity -> room name -> permissions, and the checks under way.
    QHash<QByteArray, QHash<QString, ChannelPermissions>> m_roomDecisions;
    QHash<QString, QSet<QByteArray>> m_roomIdentitiesOfUser;
    QHash<QByteArray, PendingDecision> m_pendingDecisions; // identity + '\n' + room name
    quint64 m_nextSequence = 1;
    // Bumped by every change of facts: for everyone, and per person.
    quint64 m_globalEpoch = 0;
    QHash<QString, quint64> m_userEpochs;

    // Used on the change worker, or here while the worker has nothing to do (nothing counted below).
    RowVisibility m_visibility;
    int m_changeTasks = 0;         // given to the change worker and not yet followed up here
    qsizetype m_queuedTargets = 0; // deliveries of those changes (one per subscribed channel)
    qsizetype m_maxQueuedTargets = 500000;
    bool m_fellBehind = false;  // some channels were told so since the backlog last cleared
    QThreadPool m_changeWorker; // one thread: changes are checked and delivered in commit order
    QThreadPool m_reloadWorker; // one thread: catalogue reloads and upkeep, away from the event loop
    std::atomic_bool m_reloadQueued = false;
    QTimer m_sweepTimer;
    QTimer m_partitionTimer;
};

} // namespace tavrel::service
