#include "RealtimeHub.h"

#include "CallerSession.h"
#include "ChangeListener.h"
#include "PgPool.h"
#include "RealtimeConnection.h"
#include "SchemaCache.h"
#include "ServiceSchema.h"
#include "SqlBuilder.h"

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
    : QObject(parent), m_pool(pool), m_schema(schema), m_credentials(credentials) {
    m_changeWorker.setMaxThreadCount(1);
    m_reloadWorker.setMaxThreadCount(1);
    m_sweepTimer.setInterval(5000);
    connect(&m_sweepTimer, &QTimer::timeout, this, &RealtimeHub::sweep);
}

RealtimeHub::~RealtimeHub() {
    m_reloadWorker.waitForDone();
    m_changeWorker.waitForDone();
}

void RealtimeHub::reloadSchema() {
    // A burst of reload requests costs one reload after the one that is running, and none of them
    // holds up the event loop.
    if (m_reloadQueued.exchange(true))
        return;
    m_reloadWorker.start([this] {
        m_reloadQueued = false;
        try {
            auto conn = m_pool->acquire();
            ServiceSchema::syncCaptureTriggers(*conn);
        } catch (const PgError& e) {
            qWarning("realtime: cannot update change capture: %s", qPrintable(e.message));
        }
        try {
            m_schema->reload(true);
        } catch (const PgError& e) {
            qWarning("realtime: cannot reload the schema: %s", qPrintable(e.message));
        }
    });
}

void RealtimeHub::start() {
    m_listener = new ChangeListener(m_pool->url(), this);
    connect(m_listener, &ChangeListener::change, this, &RealtimeHub::onChange);
    connect(m_listener, &ChangeListener::schemaReloadRequested, this, &RealtimeHub::reloadSchema);
    m_listener->start();
    m_sweepTimer.start();
}

int RealtimeHub::subscriptionId(const ChangeSubscription& s, const QString& filter) {
    const QByteArray digest = QCryptographicHash::hash(
        (s.event + '|' + s.schema + '|' + s.table + '|' + filter).toUtf8(), QCryptographicHash::Sha256);
    return int((quint32(quint8(digest[0])) << 24 | quint32(quint8(digest[1])) << 16 |
                quint32(quint8(digest[2])) << 8 | quint32(quint8(digest[3]))) &
               0x7fffffff);
}

void RealtimeHub::accept(std::unique_ptr<QWebSocket> socket) {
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
    auto* conn = new RealtimeConnection(this, std::move(socket), id, key);
    m_connections.insert(id, conn);
}

QFuture<ChannelPermissions> RealtimeHub::authorize(const Caller& caller, const QString& name) {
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

void RealtimeHub::joined(RealtimeConnection* conn, const ChannelState& channel) {
    m_rooms[channel.roomKey()].insert(conn->id());
}

void RealtimeHub::left(RealtimeConnection* conn, const ChannelState& channel) {
    untrack(conn, channel);
    const QString room = channel.roomKey();
    auto it = m_rooms.find(room);
    if (it != m_rooms.end()) {
        it->remove(conn->id());
        if (it->isEmpty())
            m_rooms.erase(it);
    }
}

void RealtimeHub::connectionClosed(RealtimeConnection* conn) {
    for (const QString& topic : conn->topics())
        if (const ChannelState* channel = conn->channel(topic))
            left(conn, *channel);
    m_connections.remove(conn->id());
    conn->deleteLater();
}

QString RealtimeHub::newPresenceRef() {
    QByteArray bytes =
        QByteArray::number(m_nextPresenceRef++) + QByteArray::number(QDateTime::currentMSecsSinceEpoch());
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1)
                                   .toBase64(QByteArray::Base64UrlEncoding)
                                   .left(16));
}

QJsonObject RealtimeHub::presenceState(const ChannelState& channel) const {
    QJsonObject state;
    const auto room = m_presence.value(channel.roomKey());
    for (auto it = room.cbegin(); it != room.cend(); ++it) {
        QJsonArray metas;
        for (const auto& m : it.value()) {
            QJsonObject meta = m.payload;
            meta.insert("phx_ref", m.phxRef);
            metas.append(meta);
        }
        state.insert(it.key(), QJsonObject{{"metas", metas}});
    }
    return state;
}

void RealtimeHub::sendPresenceDiff(const QString& room, const QJsonObject& joins, const QJsonObject& leaves) {
    const QJsonObject diff{{"joins", joins}, {"leaves", leaves}};
    for (quint64 id : m_rooms.value(room)) {
        RealtimeConnection* c = m_connections.value(id);
        if (!c)
            continue;
        for (const QString& topic : c->topics()) {
            const ChannelState* ch = c->channel(topic);
            if (ch && ch->roomKey() == room && ch->permissions.readPresence)
                c->send(topic, "presence_diff", diff);
        }
    }
}

void RealtimeHub::track(RealtimeConnection* conn, const ChannelState& channel, const QJsonObject& payload) {
    const QString room = channel.roomKey();
    auto& metas = m_presence[room][channel.presenceKey];
    QJsonObject leaves;
    QString previous;
    for (int i = 0; i < metas.size(); ++i) {
        if (metas[i].connection != conn->id())
            continue;
        QJsonObject old = metas[i].payload;
        old.insert("phx_ref", metas[i].phxRef);
        previous = metas[i].phxRef;
        leaves.insert(channel.presenceKey, QJsonObject{{"metas", QJsonArray{old}}});
        metas.removeAt(i);
        break;
    }
    PresenceMeta meta{conn->id(), newPresenceRef(), payload};
    metas.append(meta);
    QJsonObject joined = payload;
    joined.insert("phx_ref", meta.phxRef);
    if (!previous.isEmpty())
        joined.insert("phx_ref_prev", previous);
    sendPresenceDiff(room, QJsonObject{{channel.presenceKey, QJsonObject{{"metas", QJsonArray{joined}}}}},
                     leaves);
}

void RealtimeHub::untrack(RealtimeConnection* conn, const ChannelState& channel) {
    const QString room = channel.roomKey();
    auto roomIt = m_presence.find(room);
    if (roomIt == m_presence.end())
        return;
    auto keyIt = roomIt->find(channel.presenceKey);
    if (keyIt == roomIt->end())
        return;
    QJsonArray removed;
    for (int i = keyIt->size() - 1; i >= 0; --i) {
        if ((*keyIt)[i].connection != conn->id())
            continue;
        QJsonObject old = (*keyIt)[i].payload;
        old.insert("phx_ref", (*keyIt)[i].phxRef);
        removed.append(old);
        keyIt->removeAt(i);
    }
    if (keyIt->isEmpty())
        roomIt->erase(keyIt);
    if (roomIt->isEmpty())
        m_presence.erase(roomIt);
    if (!removed.isEmpty())
        sendPresenceDiff(room, {}, QJsonObject{{channel.presenceKey, QJsonObject{{"metas", removed}}}});
}

void RealtimeHub::broadcast(RealtimeConnection* sender, const ChannelState& channel,
                            const QJsonObject& message) {
    const QString room = channel.roomKey();
    for (quint64 id : m_rooms.value(room)) {
        RealtimeConnection* c = m_connections.value(id);
        if (!c)
            continue;
        for (const QString& topic : c->topics()) {
            const ChannelState* ch = c->channel(topic);
            if (!ch || ch->roomKey() != room || !ch->permissions.readBroadcast)
                continue;
            if (c == sender && !ch->broadcastSelf)
                continue;
            c->send(topic, "broadcast", message);
        }
    }
}

void RealtimeHub::sweep() {
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const auto connections = m_connections.values();
    for (RealtimeConnection* c : connections) {
        // Clients send a heartbeat every 25-30 seconds; a silent socket is gone.
        if (c->idleMs() > 60000) {
            c->closeSocket(1000, "heartbeat timeout");
            continue;
        }
        for (const QString& topic : c->topics()) {
            const ChannelState* ch = c->channel(topic);
            if (ch && ch->caller.expiresAt > 0 && ch->caller.expiresAt <= now)
                c->closeChannel(
                    topic,
                    QStringLiteral("Token has expired %1 seconds ago").arg(now - ch->caller.expiresAt));
        }
    }
}

void RealtimeHub::onChange(const QByteArray& payload) {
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
    for (RealtimeConnection* c : std::as_const(m_connections)) {
        for (const QString& topic : c->topics()) {
            const ChannelState* ch = c->channel(topic);
            if (!ch)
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
            if (!ids.isEmpty())
                targets.append({c->id(), topic, ids, CallerSession::realtimeSettings(ch->caller)});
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

    PgPool* pool = m_pool;
    const TableInfo tableCopy = *table;
    const bool superuser = snapshot->superuser;
    const QByteArray rowJson = QJsonDocument(row).toJson(QJsonDocument::Compact);
    QPointer<RealtimeHub> self(this);
    m_changeWorker.start([=]() mutable {
        // Which subscribers may read the row: a select as each of them, on the row as committed (for a
        // delete, the old row put back for the length of the check; the transaction is rolled back).
        try {
            auto conn = pool->acquire();
            conn->execScript("BEGIN");
            const QString qualified = SqlBuilder::qualified(tableCopy);
            bool checkable = true;
            if (type == "DELETE") {
                if (superuser) {
                    QStringList cols;
                    for (const auto& c : tableCopy.columns)
                        if (!c.generated)
                            cols << SqlBuilder::quote(c.name);
                    try {
                        conn->execScript("SET LOCAL session_replication_role = replica");
                        conn->exec(QStringLiteral("INSERT INTO %1 (%2) OVERRIDING SYSTEM VALUE SELECT %2 "
                                                  "FROM jsonb_populate_record(NULL::%1, $1::jsonb)")
                                       .arg(qualified, cols.join(", "))
                                       .toUtf8(),
                                   {rowJson});
                        conn->execScript("SET LOCAL session_replication_role = origin");
                    } catch (const PgError& e) {
                        qWarning("realtime: cannot check a delete of %s: %s", qPrintable(qualified),
                                 qPrintable(e.message));
                        checkable = false;
                    }
                } else {
                    checkable = false;
                }
            }
            QList<QByteArray> distinct;
            for (const auto& t : targets)
                if (!distinct.contains(t.settings))
                    distinct << t.settings;
            // Subscribers are checked in small groups and each group hears the change as soon as its
            // check is done, so the first readers are not kept waiting for the last.
            constexpr int kGroup = 8;
            for (int from = 0; from < distinct.size(); from += kGroup) {
                const QList<QByteArray> group = distinct.mid(from, kGroup);
                QHash<QByteArray, bool> seenBy;
                if (checkable) {
                    QList<QString> settings;
                    for (const QByteArray& s : group)
                        settings << QString::fromUtf8(s);
                    const PgResult seen = conn->exec(
                        "SELECT unnest(tavrel_service.visible_to($1::regclass, $2::jsonb, $3::text[]))",
                        {qualified.toUtf8(), rowJson, pgTextArray(settings)});
                    for (int i = 0; i < seen.rows() && i < group.size(); ++i)
                        seenBy.insert(group[i], seen.value(i, 0) == "t");
                } else {
                    // Without the rights to put the old row back, a delete tells only the key, as the
                    // hosted platform does.
                    for (const QByteArray& c : group)
                        seenBy.insert(c, type == "DELETE");
                }
                QList<ChangeTarget> deliver;
                for (const auto& t : targets)
                    if (seenBy.value(t.settings))
                        deliver.append(t);
                if (!deliver.isEmpty())
                    QMetaObject::invokeMethod(self.data(), [self, deliver, data] {
                        if (self)
                            self->deliverChange(deliver, data);
                    });
            }
            conn->execScript("ROLLBACK");
        } catch (const PgError& e) {
            qWarning("realtime: checking a change failed: %s", qPrintable(e.message));
        }
    });
}

void RealtimeHub::deliverChange(const QList<ChangeTarget>& targets, const QJsonObject& data) {
    for (const auto& t : targets) {
        RealtimeConnection* c = m_connections.value(t.connection);
        if (!c || !c->channel(t.topic))
            continue;
        QJsonArray ids;
        for (int id : t.ids)
            ids.append(id);
        c->send(t.topic, "postgres_changes", QJsonObject{{"ids", ids}, {"data", data}});
    }
}

} // namespace tavrel::service
