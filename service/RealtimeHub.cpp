#include "RealtimeHub.h"

#include "CallerSession.h"
#include "HeapRelease.h"
#include "ChangeListener.h"
#include "PgPool.h"
#include "RealtimeConnection.h"
#include "SchemaCache.h"
#include "ServiceSchema.h"
#include "SqlBuilder.h"

#include <algorithm>

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QUrlQuery>
#include <QWebSocket>
#include <QtConcurrent>


namespace tavrel::service {

namespace {

const QString kChangesBehind =
    QStringLiteral("Changes arrive faster than they can be checked for this channel; join again to catch up");

QString jsonText(const QJsonValue& v) {
    if (v.isString())
        return v.toString();
    if (v.isBool())
        return v.toBool() ? "true" : "false";
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (d == double(qint64(d)))
            return QString::number(qint64(d));
        return QString::number(d, 'g', 17);
    }
    if (v.isNull() || v.isUndefined())
        return "null";
    return QString::fromUtf8(QJsonDocument::fromVariant(v.toVariant()).toJson(QJsonDocument::Compact));
}

bool matchesFilter(const ChangeSubscription& sub, const QJsonObject& row) {
    if (sub.filterColumn.isEmpty())
        return true;
    if (!row.contains(sub.filterColumn))
        return false;
    const QJsonValue value = row.value(sub.filterColumn);
    const QString text = jsonText(value);
    if (sub.filterOp == "eq")
        return !value.isNull() && text == sub.filterValue;
    if (sub.filterOp == "neq")
        return !value.isNull() && text != sub.filterValue;
    if (sub.filterOp == "in")
        return !value.isNull() && sub.filterList.contains(text);
    bool a = false, b = false;
    const double left = text.toDouble(&a), right = sub.filterValue.toDouble(&b);
    const int order = a && b ? (left < right   ? -1
                                : left > right ? 1
                                               : 0)
                             : QString::compare(text, sub.filterValue);
    if (value.isNull())
        return false;
    if (sub.filterOp == "lt")
        return order < 0;
    if (sub.filterOp == "lte")
        return order <= 0;
    if (sub.filterOp == "gt")
        return order > 0;
    return order >= 0; // gte
}

// Runs one check in a savepoint: a refusal by the database answers false and leaves the transaction
// usable for the next check.
template <typename Check> bool attempt(PgConnection& conn, Check check) {
    conn.execScript("SAVEPOINT tavrel_check");
    try {
        const bool allowed = check();
        conn.execScript("ROLLBACK TO SAVEPOINT tavrel_check");
        return allowed;
    } catch (const PgError&) {
        conn.execScript("ROLLBACK TO SAVEPOINT tavrel_check");
        return false;
    }
}

} // namespace

RealtimeHub::RealtimeHub(PgPool* pool, SchemaCache* schema, const Credentials* credentials, QObject* parent)
    : QObject(parent), m_pool(pool), m_schema(schema), m_credentials(credentials), m_visibility(pool) {
    m_changeWorker.setMaxThreadCount(1);
    m_reloadWorker.setMaxThreadCount(1);
    m_clock.start();
    m_sweepTimer.setInterval(1000);
    connect(&m_sweepTimer, &QTimer::timeout, this, &RealtimeHub::sweep);
    m_presenceTimer.setInterval(presenceWindowMs(0));
    connect(&m_presenceTimer, &QTimer::timeout, this, &RealtimeHub::flushPresence);
    m_partitionTimer.setInterval(std::chrono::hours(1));
    connect(&m_partitionTimer, &QTimer::timeout, this, &RealtimeHub::keepPartitions);
    m_trimTimer.setSingleShot(true);
    m_trimTimer.setInterval(2000);
    connect(&m_trimTimer, &QTimer::timeout, this, [this] {
        if (std::exchange(m_churnSinceTrim, 0) >= kTrimAfterChurn)
            releaseMemory();
    });
}

RealtimeHub::~RealtimeHub() {
    m_reloadWorker.waitForDone();
    m_changeWorker.waitForDone();
}

void RealtimeHub::reloadSchema() {
    // Policies may have changed with the schema: row decisions taken under the old ones are dropped, in
    // order with the changes around them.
    onChangeWorker([this] {
        m_visibility.forgetAll();
        return std::function<void()>();
    });
    // A burst of reload requests costs one reload after the one that is running, and none of them
    // holds up the event loop.
    if (m_reloadQueued.exchange(true))
        return;
    m_reloadWorker.start([this] {
        m_reloadQueued = false;
        try {
            auto conn = m_pool->acquire();
            ServiceSchema::syncCaptureTriggers(*conn);
            ServiceSchema::syncAccessFacts(*conn);
        } catch (const PgError& e) {
            qWarning("realtime: cannot update change capture: %s", qPrintable(e.message));
        }
        try {
            m_schema->reload(true);
        } catch (const PgError& e) {
            qWarning("realtime: cannot reload the schema: %s", qPrintable(e.message));
        }
    });
    onAccessChanged("{}");
}

void RealtimeHub::keepPartitions() {
    m_reloadWorker.start([this] {
        try {
            auto conn = m_pool->acquire();
            ServiceSchema::keepRealtimePartitions(*conn);
        } catch (const PgError& e) {
            qWarning("realtime: cannot keep the message partitions: %s", qPrintable(e.message));
        }
        // Large changes written while nobody listened for changes: nobody will read them.
        try {
            auto conn = m_pool->acquire();
            conn->execScript("DELETE FROM tavrel_service.changes WHERE created_at < now() - interval '10 minutes'");
        } catch (const PgError& e) {
            qWarning("realtime: cannot drop unread large changes: %s", qPrintable(e.message));
        }
    });
}

void RealtimeHub::start() {
    m_listener = new ChangeListener(m_pool->url(), this);
    connect(m_listener, &ChangeListener::change, this, &RealtimeHub::onChange);
    connect(m_listener, &ChangeListener::accessChanged, this, &RealtimeHub::onAccessChanged);
    connect(m_listener, &ChangeListener::schemaReloadRequested, this, &RealtimeHub::reloadSchema);
    m_listener->start();
    m_sweepTimer.start();
    m_partitionTimer.start();
}

int RealtimeHub::subscriptionId(const ChangeSubscription& s, const QString& filter) {
    const QByteArray digest = QCryptographicHash::hash(
        (s.event + '|' + s.schema + '|' + s.table + '|' + filter).toUtf8(), QCryptographicHash::Sha256);
    return int((quint32(quint8(digest[0])) << 24 | quint32(quint8(digest[1])) << 16 |
                quint32(quint8(digest[2])) << 8 | quint32(quint8(digest[3]))) &
               0x7fffffff);
}

void RealtimeHub::accept(std::unique_ptr<QWebSocket> socket, QTcpSocket* transport) {
    const QUrlQuery query(socket->requestUrl());
    QByteArray key = query.queryItemValue("apikey", QUrl::FullyDecoded).toUtf8();
    if (key.isEmpty())
        key = socket->request().rawHeader("x-api-key");
    const QString vsn = query.queryItemValue("vsn");
    const auto check = m_credentials->checkApiKey(key);
    if (check != Credentials::KeyCheck::Ok) {
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                      check == Credentials::KeyCheck::Missing ? "API key is missing" : "Invalid API key");
        socket.release()->deleteLater();
        return;
    }
    if (!vsn.isEmpty() && vsn != "1.0.0") {
        socket->close(QWebSocketProtocol::CloseCodeProtocolError, "Only protocol vsn 1.0.0 is served");
        socket.release()->deleteLater();
        return;
    }
    const quint64 id = m_nextId++;
    auto* conn = new RealtimeConnection(this, std::move(socket), id, key, transport);
    m_connections.insert(id, conn);
    placeIdleCheck(id, kIdleLimitMs);
    releaseMemorySoon();
}

QFuture<ChannelPermissions> RealtimeHub::checkRoom(const Caller& caller, const QString& name) {
    PgPool* pool = m_pool;
    const auto snapshot = m_schema->current();
    return QtConcurrent::run([pool, caller, name, snapshot]() -> ChannelPermissions {
        const ChannelPermissions none{false, false, false, false};
        const TableInfo* messages = snapshot->table("realtime", "messages");
        if (!messages)
            return none;
        const bool hasPrivate = messages->hasColumn("private");
        const QByteArray insert =
            QStringLiteral("INSERT INTO realtime.messages (topic, extension%1) VALUES ($1, $2%2)")
                .arg(hasPrivate ? ", private" : "", hasPrivate ? ", true" : "")
                .toUtf8();
        const QByteArray topic = name.toUtf8();
        // The steps of the hosted realtime server, each in a transaction that is rolled back. To
        // receive: rows the service writes for the topic are visible to the caller. To send and to
        // announce presence: the caller may write such rows.
        try {
            auto conn = pool->acquire();
            ChannelPermissions p;
            conn->execScript("BEGIN");
            const QByteArray broadcastProbe =
                conn->exec(insert + " RETURNING id", {topic, "broadcast"}).value(0, 0);
            const QByteArray presenceProbe =
                conn->exec(insert + " RETURNING id", {topic, "presence"}).value(0, 0);
            CallerSession::actAsRealtime(*conn, caller, name);
            auto canRead = [&](const QByteArray& probe) {
                return attempt(*conn, [&] {
                    return conn->exec("SELECT 1 FROM realtime.messages WHERE id = $1", {probe}).rows() > 0;
                });
            };
            p.readBroadcast = canRead(broadcastProbe);
            p.readPresence = canRead(presenceProbe);
            conn->execScript("ROLLBACK");

            conn->execScript("BEGIN");
            CallerSession::actAsRealtime(*conn, caller, name);
            auto canWrite = [&](const char* extension) {
                return attempt(*conn, [&] {
                    conn->exec(insert, {topic, QByteArray(extension)});
                    return true;
                });
            };
            p.writeBroadcast = canWrite("broadcast");
            p.writePresence = canWrite("presence");
            conn->execScript("ROLLBACK");
            return p;
        } catch (const PgError& e) {
            qWarning("realtime: authorising a private channel failed: %s", qPrintable(e.message));
            return none;
        }
    });
}

const RealtimeHub::Resolved& RealtimeHub::resolve(const QByteArray& token) {
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const auto known = m_callers.constFind(token);
    if (known != m_callers.cend() && (known->caller.expiresAt == 0 || known->caller.expiresAt > now))
        return *known;
    Caller caller = m_credentials->resolveToken(token);
    if (m_callers.size() >= 20000)
        m_callers.clear();
    const QByteArray identity = identityKey(caller);
    return *m_callers.insert(token, Resolved{std::move(caller), identity});
}

quint64 RealtimeHub::accessEpoch(const QString& userId) const {
    return m_globalEpoch + m_userEpochs.value(userId);
}

void RealtimeHub::authorizeRoom(const Caller& caller, const QString& name, bool fresh, QObject* context,
                                AccessCallback done) {
    const QByteArray identity = identityKey(caller);
    if (!fresh) {
        const auto decisions = m_roomDecisions.constFind(identity);
        if (decisions != m_roomDecisions.cend() && decisions->contains(name)) {
            done(decisions->value(name));
            return;
        }
    }
    const QByteArray key = identity + '\n' + name.toUtf8();
    PendingDecision& pending = m_pendingDecisions[key];
    pending.waiting.append({QPointer<QObject>(context), std::move(done)});
    if (pending.sequence != 0 && !fresh)
        return; // a check is under way; it answers this request too
    // One check for everyone waiting on this caller and room. Its answer counts only if no fact about
    // the caller changed while it ran; otherwise it is taken again.
    const quint64 sequence = m_nextSequence++;
    const quint64 epoch = accessEpoch(caller.userId);
    pending.sequence = sequence;
    checkRoom(caller, name)
        .then(this,
              [this, key, identity, caller, name, sequence, epoch](const ChannelPermissions& permissions) {
                  const auto it = m_pendingDecisions.find(key);
                  if (it == m_pendingDecisions.end() || it->sequence != sequence)
                      return; // a fresher check was asked for; it answers everyone waiting
                  if (accessEpoch(caller.userId) != epoch) {
                      authorizeRoom(caller, name, true, nullptr, [](const ChannelPermissions&) {});
                      return;
                  }
                  m_roomDecisions[identity].insert(name, permissions);
                  if (!caller.userId.isEmpty())
                      m_roomIdentitiesOfUser[caller.userId].insert(identity);
                  const auto waiting = m_pendingDecisions.take(key).waiting;
                  for (const auto& [waiter, callback] : waiting)
                      if (waiter)
                          callback(permissions);
              });
}

void RealtimeHub::onAccessChanged(const QByteArray& payload) {
    const QString userId = QJsonDocument::fromJson(payload).object().value("user").toString();
    if (userId.isEmpty()) {
        ++m_globalEpoch;
        m_roomDecisions.clear();
        m_roomIdentitiesOfUser.clear();
        onChangeWorker([this] {
            m_visibility.forgetAll();
            return std::function<void()>();
        });
    } else {
        ++m_userEpochs[userId];
        for (const QByteArray& identity : m_roomIdentitiesOfUser.take(userId))
            m_roomDecisions.remove(identity);
        onChangeWorker([this, userId] {
            m_visibility.forgetUser(userId);
            return std::function<void()>();
        });
    }
    // Open rooms of the people concerned are decided again at once; each decision is taken once for all
    // the sockets of one caller.
    const auto connections = m_connections.values();
    for (RealtimeConnection* c : connections)
        c->reauthorize(userId);
}

void RealtimeHub::watchExpiry(RealtimeConnection* conn, const ChannelState& channel) {
    if (channel.caller.expiresAt > 0)
        m_expiries.insert(channel.caller.expiresAt, {conn->id(), channel.topic});
}

void RealtimeHub::forgetExpiry(RealtimeConnection* conn, const ChannelState& channel) {
    // Entries of closed channels would otherwise stay until their tokens expire, hours later, and keep
    // small blocks alive all over the heap after a wave of closes.
    if (channel.caller.expiresAt > 0)
        m_expiries.remove(channel.caller.expiresAt, {conn->id(), channel.topic});
}

void RealtimeHub::joined(RealtimeConnection* conn, const ChannelState& channel) {
    watchExpiry(conn, channel);
    const QString key = channel.roomKey();
    auto it = m_rooms.find(key);
    if (it == m_rooms.end())
        it = m_rooms.insert(key, RealtimeRoom(channel.topic));
    it->members.insert(conn->id());
    if (channel.permissions.readPresence) {
        it->awaitingState.insert(conn->id());
        markPresenceDirty(key);
    }
}

void RealtimeHub::left(RealtimeConnection* conn, const ChannelState& channel) {
    forgetExpiry(conn, channel);
    const QString key = channel.roomKey();
    auto it = m_rooms.find(key);
    if (it == m_rooms.end())
        return;
    it->members.remove(conn->id());
    it->awaitingState.remove(conn->id());
    if (it->untrack(conn->id(), channel.presenceKey))
        markPresenceDirty(key);
    if (it->isEmpty() && !it->hasPendingDiff())
        m_rooms.erase(it);
}

void RealtimeHub::connectionClosed(RealtimeConnection* conn) {
    for (const QString& topic : conn->topics())
        if (const ChannelState* channel = conn->channel(topic))
            left(conn, *channel);
    m_connections.remove(conn->id());
    conn->deleteLater();
    releaseMemorySoon();
}

void RealtimeHub::releaseMemorySoon(int churn) {
    // A wave of joins leaves the buffers of their presence states behind, a wave of closes the sockets'.
    m_churnSinceTrim += churn;
    m_trimTimer.start(); // restarted by every open and close: runs once the wave is over
}

void RealtimeHub::releaseMemory() {
    // What was kept for callers is kept only while one of their sockets is open: the decisions and
    // resolved tokens of everyone who has left go, and so does the room the tables grew to hold them.
    QSet<QByteArray> identities;
    QSet<QString> users;
    for (const RealtimeConnection* c : std::as_const(m_connections))
        c->collectCallers(identities, users);
    for (auto it = m_callers.begin(); it != m_callers.end();)
        it = identities.contains(it->identity) ? std::next(it) : m_callers.erase(it);
    for (auto it = m_roomDecisions.begin(); it != m_roomDecisions.end();)
        it = identities.contains(it.key()) ? std::next(it) : m_roomDecisions.erase(it);
    for (auto it = m_roomIdentitiesOfUser.begin(); it != m_roomIdentitiesOfUser.end();) {
        it->intersect(identities);
        it = it->isEmpty() ? m_roomIdentitiesOfUser.erase(it) : std::next(it);
    }
    // A person's count of fact changes only matters to checks under way, which compare it with the
    // count when they began: it may go only while none runs.
    if (m_pendingDecisions.isEmpty())
        for (auto it = m_userEpochs.begin(); it != m_userEpochs.end();)
            it = users.contains(it.key()) ? std::next(it) : m_userEpochs.erase(it);
    m_connections.squeeze();
    m_rooms.squeeze();
    for (RealtimeRoom& room : m_rooms)
        room.squeeze();
    m_dirtyRooms.squeeze();
    m_callers.squeeze();
    m_roomDecisions.squeeze();
    m_roomIdentitiesOfUser.squeeze();
    m_pendingDecisions.squeeze();
    m_userEpochs.squeeze();
    for (QList<quint64>& slot : m_idleWheel)
        slot.squeeze();
    // Row decisions live on the change worker; the heap is trimmed once they are gone too.
    onChangeWorker([this, identities] {
        m_visibility.keepOnly(identities);
        releaseFreedHeap(); // this thread's cache
        return std::function<void()>([] { releaseFreedHeap(); });
    });
}

QString RealtimeHub::newPresenceRef() {
    QByteArray bytes =
        QByteArray::number(m_nextPresenceRef++) + QByteArray::number(QDateTime::currentMSecsSinceEpoch());
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1)
                                   .toBase64(QByteArray::Base64UrlEncoding)
                                   .left(16));
}

int RealtimeHub::presenceWindowMs(qsizetype members) {
    return int(std::clamp<qsizetype>(members / 10, 50, 1000));
}

void RealtimeHub::markPresenceDirty(const QString& room) {
    if (m_dirtyRooms.contains(room))
        return;
    const auto it = m_rooms.constFind(room);
    m_dirtyRooms.insert(room,
                        m_clock.elapsed() + presenceWindowMs(it == m_rooms.cend() ? 0 : it->members.size()));
    if (!m_presenceTimer.isActive())
        m_presenceTimer.start();
}

void RealtimeHub::flushPresence() {
    // One state for the room's new joiners and one diff for everyone else, each encoded once.
    const qint64 now = m_clock.elapsed();
    QList<QString> due;
    for (auto it = m_dirtyRooms.cbegin(); it != m_dirtyRooms.cend(); ++it)
        if (it.value() <= now)
            due.append(it.key());
    for (const QString& key : due) {
        m_dirtyRooms.remove(key);
        auto it = m_rooms.find(key);
        if (it == m_rooms.end())
            continue;
        RealtimeRoom& room = *it;
        const QSet<quint64> joiners = std::exchange(room.awaitingState, {});
        const QString diff = room.hasPendingDiff()
                                 ? frames::encodeRaw(room.topic(), "presence_diff", room.takeDiff())
                                 : QString();
        QString state;
        if (!joiners.isEmpty())
            state = frames::encodeRaw(room.topic(), "presence_state", room.state());
        // Encoded for the wire once: every member's socket holds the same bytes until they are sent.
        const QByteArray diffWire = diff.isEmpty() ? QByteArray() : frames::wire(diff);
        const QByteArray stateWire = state.isEmpty() ? QByteArray() : frames::wire(state);
        qint64 sent = 0;
        for (quint64 id : std::as_const(room.members)) {
            RealtimeConnection* c = m_connections.value(id);
            const ChannelState* ch = c ? c->channel(room.topic()) : nullptr;
            if (!ch || ch->roomKey() != key || !ch->permissions.readPresence)
                continue;
            if (joiners.contains(id)) {
                c->deliver(room.topic(), FrameKind::Presence, state, stateWire);
                sent += state.size();
            } else if (!diff.isEmpty()) {
                c->deliver(room.topic(), FrameKind::Presence, diff, diffWire);
                sent += diff.size();
            }
        }
        // Each socket's copy of a large state passes through the heap on its way out; after a wave of
        // them the freed blocks are handed back, as after a wave of closes.
        if (sent >= kLargeOutputChars)
            releaseMemorySoon(kTrimAfterChurn);
        if (room.isEmpty())
            m_rooms.erase(it);
    }
    if (m_dirtyRooms.isEmpty())
        m_presenceTimer.stop();
}

void RealtimeHub::track(RealtimeConnection* conn, const ChannelState& channel, const QJsonObject& payload) {
    const QString key = channel.roomKey();
    auto it = m_rooms.find(key);
    if (it == m_rooms.end())
        return;
    it->track(conn->id(), channel.presenceKey, payload, newPresenceRef());
    markPresenceDirty(key);
}

void RealtimeHub::untrack(RealtimeConnection* conn, const ChannelState& channel) {
    const QString key = channel.roomKey();
    auto it = m_rooms.find(key);
    if (it != m_rooms.end() && it->untrack(conn->id(), channel.presenceKey))
        markPresenceDirty(key);
}

void RealtimeHub::broadcast(RealtimeConnection* sender, const ChannelState& channel,
                            const QJsonObject& message) {
    const QString key = channel.roomKey();
    const auto it = m_rooms.constFind(key);
    if (it == m_rooms.cend())
        return;
    const QString frame =
        frames::encodeRaw(channel.topic, "broadcast", QJsonDocument(message).toJson(QJsonDocument::Compact));
    const QByteArray wire = frames::wire(frame);
    for (quint64 id : it->members) {
        RealtimeConnection* c = m_connections.value(id);
        const ChannelState* ch = c ? c->channel(channel.topic) : nullptr;
        if (!ch || ch->roomKey() != key || !ch->permissions.readBroadcast)
            continue;
        if (c == sender && !ch->broadcastSelf)
            continue;
        c->deliver(channel.topic, FrameKind::Broadcast, frame, wire);
    }
}

void RealtimeHub::placeIdleCheck(quint64 connection, qint64 inMs) {
    const qint64 ahead = std::clamp<qint64>((inMs + 999) / 1000, 1, qint64(m_idleWheel.size()) - 1);
    m_idleWheel[size_t((m_wheelSecond + ahead) % qint64(m_idleWheel.size()))].append(connection);
}

void RealtimeHub::hearChanges() {
    if (m_listener)
        m_listener->setChangesHeard(true);
}

void RealtimeHub::sweep() {
    // Row changes nobody asks for are not listened for, so writes cost the service nothing.
    if (m_listener && std::none_of(m_connections.cbegin(), m_connections.cend(),
                                   [](const RealtimeConnection* c) { return c->watchesChanges(); }))
        m_listener->setChangesHeard(false);
    // The sockets whose idle deadline falls in this second; a socket heard from since is put back at
    // its new deadline.
    ++m_wheelSecond;
    const QList<quint64> due =
        std::exchange(m_idleWheel[size_t(m_wheelSecond % qint64(m_idleWheel.size()))], {});
    for (quint64 id : due) {
        RealtimeConnection* c = m_connections.value(id);
        if (!c)
            continue;
        const qint64 idle = c->idleMs();
        if (idle >= kIdleLimitMs) {
            c->closeSocket(1000, "heartbeat timeout");
            placeIdleCheck(id, kIdleLimitMs); // and dropped for good if it never closes
            continue;
        }
        placeIdleCheck(id, kIdleLimitMs - idle);
    }
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    while (!m_expiries.isEmpty() && m_expiries.firstKey() <= now) {
        const auto [id, topic] = m_expiries.take(m_expiries.firstKey());
        RealtimeConnection* c = m_connections.value(id);
        const ChannelState* ch = c ? c->channel(topic) : nullptr;
        if (ch && ch->caller.expiresAt > 0 && ch->caller.expiresAt <= now)
            c->closeChannel(
                topic, QStringLiteral("Token has expired %1 seconds ago").arg(now - ch->caller.expiresAt));
    }
}

void RealtimeHub::onChange(const QByteArray& payload) {
    // Until the next sweep stops listening, a change nobody asks for costs no more than this look.
    if (std::none_of(m_connections.cbegin(), m_connections.cend(),
                     [](const RealtimeConnection* c) { return c->watchesChanges(); }))
        return;
    const QJsonObject change = QJsonDocument::fromJson(payload).object();
    const QString schema = change.value("schema").toString();
    const QString tableName = change.value("table").toString();
    const QString type = change.value("type").toString();
    const QJsonObject record = change.value("record").toObject();
    const QJsonObject oldRecord = change.value("old_record").toObject();
    const QJsonObject row = type == "DELETE" ? oldRecord : record;
    const auto snapshot = m_schema->current();
    const TableInfo* table = snapshot->table(schema, tableName);
    if (!table || table->primaryKey.isEmpty())
        return;

    QList<ChangeTarget> targets;
    QList<RowVisibility::Watcher> watchers;
    QSet<QByteArray> identities;
    for (RealtimeConnection* c : std::as_const(m_connections)) {
        for (const QString& topic : c->topics()) {
            const ChannelState* ch = c->channel(topic);
            if (!ch || ch->changes.isEmpty())
                continue;
            QList<int> ids;
            for (const auto& sub : ch->changes) {
                if (sub.schema != schema || sub.table != tableName)
                    continue;
                if (sub.event != "*" && sub.event != type)
                    continue;
                if (matchesFilter(sub, row))
                    ids << sub.id;
            }
            if (ids.isEmpty())
                continue;
            targets.append({c->id(), topic, ids, ch->identity});
            if (!identities.contains(ch->identity)) {
                identities.insert(ch->identity);
                watchers.append({ch->identity, ch->caller});
            }
        }
    }
    if (targets.isEmpty())
        return;

    QJsonArray columns;
    for (const auto& c : table->columns)
        columns.append(QJsonObject{{"name", c.name}, {"type", c.udtName}});
    QJsonObject keyOnly;
    for (const QString& k : table->primaryKey)
        keyOnly.insert(k, row.value(k));
    QJsonObject data{
        {"schema", schema}, {"table", tableName}, {"commit_timestamp", change.value("commit_timestamp")},
        {"type", type},     {"columns", columns}, {"errors", QJsonValue::Null}};
    if (type != "DELETE")
        data.insert("record", record);
    if (type != "INSERT")
        data.insert("old_record", keyOnly);
    const QByteArray encoded = QJsonDocument(data).toJson(QJsonDocument::Compact);

    // Decided for every watcher already, and nothing before it still on its way: it goes out at once.
    if (m_changeTasks == 0) {
        if (const auto readers = m_visibility.decided(*table, row, watchers)) {
            QList<ChangeTarget> deliver;
            for (const auto& t : targets)
                if (readers->contains(t.identity))
                    deliver.append(t);
            if (!deliver.isEmpty())
                deliverChange(deliver, encoded);
            return;
        }
    }

    // What waits for the worker is bounded (a change finding nothing waiting always gets in): past the
    // bound, the channels of a change learn that they missed it (the client joins again and reads what it
    // missed) instead of the queue growing.
    if (m_queuedTargets > 0 && m_queuedTargets + targets.size() > m_maxQueuedTargets) {
        if (!std::exchange(m_fellBehind, true)) // once until the backlog has cleared
            qWarning("realtime: %lld deliveries wait for their checks; channels of newer changes are told "
                     "they fell behind",
                     qlonglong(m_queuedTargets));
        for (const auto& t : std::as_const(targets))
            if (RealtimeConnection* c = m_connections.value(t.connection))
                c->failChannel(t.topic, kChangesBehind);
        return;
    }
    const TableInfo tableCopy = *table;
    const bool superuser = snapshot->superuser;
    const qsizetype weight = targets.size();
    m_queuedTargets += weight;
    onChangeWorker([=, this]() -> std::function<void()> {
        std::optional<QSet<QByteArray>> readers;
        try {
            readers = m_visibility.readers(tableCopy, superuser, type, row, watchers);
        } catch (const PgError& e) {
            qWarning("realtime: checking a change failed: %s", qPrintable(e.message));
            return [this, weight] { dequeued(weight); };
        }
        // Without the rights to put the old row back, a delete tells only the key, as the hosted
        // platform does.
        if (!readers && type != "DELETE")
            return [this, weight] { dequeued(weight); };
        QList<ChangeTarget> deliver;
        for (const auto& t : targets)
            if (!readers || readers->contains(t.identity))
                deliver.append(t);
        return [this, weight, deliver, encoded] {
            dequeued(weight);
            if (!deliver.isEmpty())
                deliverChange(deliver, encoded);
        };
    });
}

void RealtimeHub::dequeued(qsizetype deliveries) {
    m_queuedTargets -= deliveries;
    if (m_queuedTargets == 0)
        m_fellBehind = false;
}

void RealtimeHub::onChangeWorker(std::function<std::function<void()>()> work) {
    // Changes are checked and delivered in commit order: while anything is with the worker, every
    // change goes there too, and the count drops only once its follow-up has run on this thread.
    ++m_changeTasks;
    m_changeWorker.start([this, work = std::move(work)] {
        std::function<void()> then = work();
        QMetaObject::invokeMethod(this, [this, then = std::move(then)] {
            if (then)
                then();
            --m_changeTasks;
        });
    });
}

void RealtimeHub::deliverChange(const QList<ChangeTarget>& targets, const QByteArray& data) {
    // Sockets that named their channel alike get one encoded frame between them. The change's data,
    // the bulk of every frame, is turned into text once for all of them.
    const QString tail = QString::fromUtf8(",\"data\":" + data + "},\"ref\":null}");
    QHash<QString, std::pair<QString, QByteArray>> encoded; // text and wire form
    for (const auto& t : targets) {
        RealtimeConnection* c = m_connections.value(t.connection);
        if (!c || !c->channel(t.topic))
            continue;
        QByteArray ids = "[";
        for (int i = 0; i < t.ids.size(); ++i) {
            if (i)
                ids += ',';
            ids += QByteArray::number(t.ids[i]);
        }
        ids += ']';
        const QString key = t.topic + '\n' + QString::fromLatin1(ids);
        auto frame = encoded.find(key);
        if (frame == encoded.end()) {
            const QString text = QString::fromUtf8("{\"topic\":" + frames::quoted(t.topic) +
                                                   ",\"event\":\"postgres_changes\",\"payload\":{\"ids\":" +
                                                   ids) +
                                 tail;
            frame = encoded.insert(key, {text, frames::wire(text)});
        }
        c->deliver(t.topic, FrameKind::Change, frame->first, frame->second);
    }
}

} // namespace tavrel::service
