/*
 * Speaks a Phoenix-style channel protocol over one websocket. onText parses each JSON frame, and
 * dispatch routes heartbeats, joins and per-topic events to handlers. Channels live in m_channels
 * keyed by topic, and the join reference tells an asynchronous callback whether its channel is
 * still the one it was made for. While a private channel waits for the hub's access decision,
 * frames from the client are queued and frames from the room are held. complete or applyDecision
 * then replays them through releaseHeld. All output passes through write, which drops everything
 * once the socket is closed or has overflowed.
 */
#include "RealtimeConnection.h"

#include "RealtimeHub.h"
#include "SchemaCache.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QUuid>
#include <QWebSocket>

namespace tavrel::service {

namespace {

const QString kTooSlow =
    QStringLiteral("Too many messages are waiting for this client; closing the connection");
// Frames a room may hold for one socket while its access is decided again (a few milliseconds).
constexpr qsizetype kMaxHeldFrames = 4096;
// The room name is appended to this prefix when a join or re-decision is refused.
const QString kUnauthorizedRead =
    QStringLiteral("Unauthorized: You do not have permissions to read from this Channel topic: ");

// "col=op.value" with one operator; gives false for anything else.
bool parseChangeFilter(const QString& filter, ChangeSubscription& sub) {
    const int eq = filter.indexOf('=');
    if (eq <= 0)
        return false;
    sub.filterColumn = filter.left(eq);
    const QString rest = filter.mid(eq + 1);
    // A missing column (eq at 0) or an empty operator (dot at 0) is refused. For example,
    // "id=in.(1,\"2\")" gives column id, op in and list [1, 2].
    const int dot = rest.indexOf('.');
    if (dot <= 0)
        return false;
    sub.filterOp = rest.left(dot);
    sub.filterValue = rest.mid(dot + 1);
    static const QStringList ops = {"eq", "neq", "lt", "lte", "gt", "gte", "in"};
    if (!ops.contains(sub.filterOp))
        return false;
    if (sub.filterOp == "in") {
        if (!sub.filterValue.startsWith('(') || !sub.filterValue.endsWith(')'))
            return false;
        // Values are trimmed and stripped of quotes, with no escapes. "()" yields a single empty
        // value.
        for (QString v : sub.filterValue.mid(1, sub.filterValue.size() - 2).split(','))
            sub.filterList << v.trimmed().remove('"');
    }
    return true;
}

} // namespace

RealtimeConnection::RealtimeConnection(RealtimeHub* hub, std::unique_ptr<QWebSocket> socket, quint64 id,
                                       QByteArray apiKey, QTcpSocket* transport)
    : m_hub(hub), m_socket(std::move(socket)), m_transport(transport), m_id(id), m_apiKey(std::move(apiKey)) {
    m_lastSeen.start();
    connect(m_socket.get(), &QWebSocket::textMessageReceived, this, &RealtimeConnection::onText);
    // m_closed ensures the hub hears of the closing only once.
    connect(m_socket.get(), &QWebSocket::disconnected, this, [this] {
        if (m_closed)
            return;
        m_closed = true;
        m_hub->connectionClosed(this);
    });
}

RealtimeConnection::~RealtimeConnection() = default;

void RealtimeConnection::send(const QString& topic, const QString& event, const QJsonObject& payload,
                              const QJsonValue& ref) {
    write(frames::encode(topic, event, payload, ref));
}

// When raw wire bytes are given and the transport is connected, they are written to the TCP
// transport directly. Otherwise the websocket frames the text itself.
void RealtimeConnection::write(const QString& frame, const QByteArray& wire) {
    if (m_closed || m_overflowed)
        return;
    // The byte check runs before every write. Once it trips, overflow sets m_overflowed, and every
    // later write is dropped.
    if (m_socket->bytesToWrite() > kMaxPendingBytes) {
        overflow();
        return;
    }
    if (!wire.isEmpty() && m_transport && m_socket->state() == QAbstractSocket::ConnectedState)
        m_transport->write(wire);
    else
        m_socket->sendTextMessage(frame);
}

void RealtimeConnection::overflow() {
    // The client does not read what it is sent. Each channel learns why it errs (the client joins again
    // once it has reconnected), and the socket and what waits in it are let go.
    m_overflowed = true;
    for (auto it = m_channels.cbegin(); it != m_channels.cend(); ++it) {
        if (!it->joined)
            continue;
        // These go straight to the socket because write already refuses to send once m_overflowed
        // is set.
        m_socket->sendTextMessage(frames::encode(
            it->topic, "system",
            QJsonObject{
                {"message", kTooSlow}, {"status", "error"}, {"extension", "system"}, {"channel", it->name}}));
        m_socket->sendTextMessage(frames::encode(it->topic, "phx_error", {}, it->joinRef));
    }
    m_socket->close(QWebSocketProtocol::CloseCodePolicyViolated, kTooSlow);
    // If the close handshake does not finish, the socket is aborted after two seconds. The socket
    // is the timer's context, so the timer does not fire after the socket is gone.
    QTimer::singleShot(2000, m_socket.get(), &QWebSocket::abort);
}

// Frames for unknown or not-yet-joined topics are dropped. While a channel is held, frames are
// buffered with their kind so that releaseHeld can filter them by the permissions decided next.
void RealtimeConnection::deliver(const QString& topic, FrameKind kind, const QString& frame,
                                 const QByteArray& wire) {
    const auto it = m_channels.find(topic);
    if (it == m_channels.end() || !it->joined)
        return;
    if (!it->held) {
        write(frame, wire);
        return;
    }
    if (it->heldFrames.size() >= kMaxHeldFrames) {
        overflow();
        return;
    }
    it->heldFrames.append({kind, frame});
}

void RealtimeConnection::reply(const QString& topic, const QJsonValue& ref, const QString& status,
                               const QJsonObject& response) {
    send(topic, "phx_reply", QJsonObject{{"status", status}, {"response", response}}, ref);
}

// Returns null for a channel whose join is still pending.
const ChannelState* RealtimeConnection::channel(const QString& topic) const {
    const auto it = m_channels.constFind(topic);
    return it == m_channels.cend() || !it->joined ? nullptr : &*it;
}

void RealtimeConnection::closeSocket(int code, const QString& reason) {
    if (m_closed)
        return;
    m_socket->close(QWebSocketProtocol::CloseCode(code), reason);
}

// The state is copied before erasing so that the hub gets it. The hub is told only for joined
// channels, because a pending join was never announced to it.
void RealtimeConnection::removeChannel(const QString& topic) {
    const auto it = m_channels.find(topic);
    if (it == m_channels.end())
        return;
    const ChannelState state = *it;
    m_channels.erase(it);
    if (state.joined)
        m_hub->left(this, state);
}

// joinRef and name are copied because removeChannel erases the entry. The order of frames is the
// optional system message, then the removal, then phx_close. An empty message skips the system
// frame.
void RealtimeConnection::closeChannel(const QString& topic, const QString& systemMessage) {
    const auto it = m_channels.constFind(topic);
    if (it == m_channels.cend())
        return;
    const QString joinRef = it->joinRef;
    const QString name = it->name;
    if (!systemMessage.isEmpty())
        send(
            topic, "system",
            QJsonObject{
                {"message", systemMessage}, {"status", "error"}, {"extension", "system"}, {"channel", name}});
    removeChannel(topic);
    send(topic, "phx_close", {}, joinRef);
}

// This works like closeChannel, but it always sends the system message and ends with phx_error
// instead of phx_close.
void RealtimeConnection::failChannel(const QString& topic, const QString& systemMessage) {
    const auto it = m_channels.constFind(topic);
    if (it == m_channels.cend())
        return;
    const QString joinRef = it->joinRef;
    send(
        topic, "system",
        QJsonObject{
            {"message", systemMessage}, {"status", "error"}, {"extension", "system"}, {"channel", it->name}});
    removeChannel(topic);
    send(topic, "phx_error", {}, joinRef);
}

void RealtimeConnection::onText(const QString& text) {
    // Every text message counts as activity, including ones that fail to parse.
    m_lastSeen.restart();
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return; // not a frame of this protocol
    dispatch(doc.object());
}

void RealtimeConnection::dispatch(const QJsonObject& frame) {
    const QString topic = frame.value("topic").toString();
    const QString event = frame.value("event").toString();
    const QJsonValue ref = frame.value("ref");
    // On the "phoenix" topic, only heartbeat is answered; any other event on it is ignored without
    // a reply.
    if (topic == "phoenix") {
        if (event == "heartbeat")
            reply(topic, ref, "ok", {});
        return;
    }
    // A join is handled before the topic lookup, so it works both for new topics and for rejoining
    // an existing one.
    if (event == "phx_join") {
        handleJoin(frame);
        return;
    }
    auto it = m_channels.find(topic);
    if (it == m_channels.end()) {
        reply(topic, ref, "error", QJsonObject{{"reason", "unmatched topic"}});
        return;
    }
    // A channel still waiting for its join or for a re-decision queues client frames. They are
    // dispatched again in order once the channel is released.
    if (!it->joined || it->held) {
        // A client that keeps sending while its room is decided is not waited for without end.
        if (it->queued.size() >= kMaxHeldFrames) {
            overflow();
            return;
        }
        it->queued.append(frame);
        return;
    }
    if (event == "phx_leave")
        handleLeave(frame);
    else if (event == "broadcast")
        handleBroadcast(*it, frame);
    else if (event == "presence")
        handlePresence(*it, frame);
    else if (event == "access_token")
        handleAccessToken(*it, frame);
    else
        reply(topic, ref, "error", QJsonObject{{"reason", "unknown event"}});
}

void RealtimeConnection::handleJoin(const QJsonObject& frame) {
    const QString topic = frame.value("topic").toString();
    const QString ref = frame.value("ref").toString();
    const QJsonObject payload = frame.value("payload").toObject();
    const QJsonObject config = payload.value("config").toObject();
    // The topic needs at least one character after the 9-character prefix "realtime:", so
    // "realtime:room1" names the room "room1".
    if (!topic.startsWith("realtime:") || topic.size() <= 9) {
        reply(topic, ref, "error", QJsonObject{{"reason", "Topic must start with realtime:"}});
        return;
    }
    // A rejoin first closes the old channel quietly, which tells the hub it left and sends
    // phx_close with the old join reference.
    if (m_channels.contains(topic))
        closeChannel(topic, QString());

    QByteArray token = payload.value("access_token").toString().toUtf8();
    // A missing token, or one starting with "sb_", falls back to the API key the connection was
    // opened with.
    if (token.isEmpty() || token.startsWith("sb_"))
        token = m_apiKey;
    const RealtimeHub::Resolved* resolved = nullptr;
    try {
        resolved = &m_hub->resolve(token);
    } catch (const TokenError& refusal) {
        reply(topic, ref, "error", QJsonObject{{"reason", "Invalid token: " + refusal.message()}});
        return;
    }
    const Caller caller = resolved->caller;

    ChannelState state;
    state.topic = topic;
    state.name = topic.mid(9);
    // Without a join_ref, the frame's ref serves as the join reference.
    state.joinRef = frame.value("join_ref").toString(ref);
    state.caller = caller;
    state.identity = resolved->identity;
    state.isPrivate = config.value("private").toBool();
    state.broadcastSelf = config.value("broadcast").toObject().value("self").toBool();
    state.broadcastAck = config.value("broadcast").toObject().value("ack").toBool();
    state.presenceKey = config.value("presence").toObject().value("key").toString();
    if (state.presenceKey.isEmpty())
        state.presenceKey = QUuid::createUuid().toString(QUuid::WithoutBraces);

    // Bindings are echoed in order with their ids; a binding the service cannot serve is reported
    // once the join has succeeded.
    QJsonArray echoed;
    QStringList problems;
    const auto snapshot = m_hub->schema().current();
    for (const auto& value : config.value("postgres_changes").toArray()) {
        const QJsonObject binding = value.toObject();
        ChangeSubscription sub;
        sub.event = binding.value("event").toString("*").toUpper();
        sub.schema = binding.value("schema").toString("public");
        sub.table = binding.value("table").toString();
        const QString filter = binding.value("filter").toString();
        QJsonObject echo = binding;
        // The id is set before validation, so every binding is echoed with an id, including ones
        // that are rejected below.
        sub.id = RealtimeHub::subscriptionId(sub, filter);
        echo.insert("id", sub.id);
        echoed.append(echo);
        const TableInfo* table = snapshot->table(sub.schema, sub.table);
        const bool eventOk = QStringList{"*", "INSERT", "UPDATE", "DELETE"}.contains(sub.event);
        const bool filterOk = filter.isEmpty() || parseChangeFilter(filter, sub);
        // A binding is rejected when its table is unknown or not enabled for realtime, its event
        // is not one of the four, its filter does not parse, or it filters on a column the table
        // lacks. It is reported as "schema.table EVENT filter".
        if (!table || !table->realtime || !eventOk || !filterOk ||
            (!sub.filterColumn.isEmpty() && !table->hasColumn(sub.filterColumn))) {
            problems << QStringLiteral("%1.%2 %3 %4").arg(sub.schema, sub.table, sub.event, filter);
            continue;
        }
        state.changes.append(sub);
    }
    const QJsonObject response{{"postgres_changes", echoed}};
    // The channel is stored unjoined before the decision arrives, so frames sent meanwhile are
    // queued by dispatch.
    m_channels.insert(topic, state);
    if (!state.changes.isEmpty())
        m_hub->hearChanges();

    const QString joinRef = state.joinRef;
    // Everything is captured by value because the decision may arrive later. By then the channel
    // may have been removed, replaced by a rejoin with another join reference, or the socket may
    // have closed, and in each of these cases the callback does nothing.
    auto complete = [this, topic, ref, joinRef, response, problems](const ChannelPermissions& permissions) {
        auto it = m_channels.find(topic);
        if (it == m_channels.end() || it->joinRef != joinRef || m_closed)
            return;
        if (!permissions.canJoin()) {
            // A refused join is erased without telling the hub, because it was never announced as
            // joined.
            m_channels.erase(it);
            reply(topic, ref, "error", QJsonObject{{"reason", kUnauthorizedRead + topic.mid(9)}});
            return;
        }
        it->permissions = permissions;
        it->joined = true;
        reply(topic, ref, "ok", response);
        const ChannelState& joinedState = *it;
        if (!problems.isEmpty())
            send(
                topic, "system",
                QJsonObject{{"message",
                             "Unable to subscribe to changes with given parameters. Please check Realtime is "
                             "enabled for the given connect parameters: [" +
                                 problems.join(", ") + "]"},
                            {"status", "error"},
                            {"extension", "postgres_changes"},
                            {"channel", joinedState.name}});
        else if (!joinedState.changes.isEmpty())
            send(topic, "system",
                 QJsonObject{{"message", "Subscribed to PostgreSQL"},
                             {"status", "ok"},
                             {"extension", "postgres_changes"},
                             {"channel", joinedState.name}});
        // The room sends the presence state at the end of its current window.
        m_hub->joined(this, joinedState);
        // The queue is moved out before dispatching. The channel is now joined and not held, so
        // these frames are handled rather than queued again.
        const QList<QJsonObject> queued = std::exchange(it->queued, {});
        for (const auto& f : queued)
            dispatch(f);
    };
    // A public channel completes at once with default-constructed permissions, and only private
    // ones ask the hub.
    if (!state.isPrivate) {
        complete(ChannelPermissions{});
        return;
    }
    m_hub->authorizeRoom(state.caller, state.name, false, this, complete);
}

void RealtimeConnection::handleLeave(const QJsonObject& frame) {
    const QString topic = frame.value("topic").toString();
    // The join reference is read before removal so that phx_close can carry it. An unknown topic
    // gives an empty reference.
    const QString joinRef = m_channels.value(topic).joinRef;
    reply(topic, frame.value("ref"), "ok", {});
    removeChannel(topic);
    send(topic, "phx_close", {}, joinRef);
}

void RealtimeConnection::handleBroadcast(ChannelState& channel, const QJsonObject& frame) {
    const QJsonObject payload = frame.value("payload").toObject();
    // Without write permission in a private channel, the message is dropped. The client is told
    // only if it asked for acks.
    if (channel.isPrivate && !channel.permissions.writeBroadcast) {
        if (channel.broadcastAck)
            reply(channel.topic, frame.value("ref"), "error",
                  QJsonObject{{"reason",
                               "Unauthorized: You do not have permissions to write to this Channel topic"}});
        return;
    }
    // Only the event and inner payload are passed on, so any other keys the client sent are not
    // broadcast.
    QJsonObject message{
        {"type", "broadcast"}, {"event", payload.value("event")}, {"payload", payload.value("payload")}};
    m_hub->broadcast(this, channel, message);
    if (channel.broadcastAck)
        reply(channel.topic, frame.value("ref"), "ok", {});
}

void RealtimeConnection::handlePresence(ChannelState& channel, const QJsonObject& frame) {
    const QJsonObject payload = frame.value("payload").toObject();
    const QString event = payload.value("event").toString();
    const QJsonValue ref = frame.value("ref");
    if (event == "track") {
        // The payload must be a JSON object, otherwise track is refused.
        if (!payload.value("payload").isObject()) {
            reply(channel.topic, ref, "error",
                  QJsonObject{{"reason", "Presence track payload must be a map"}});
            return;
        }
        if (channel.isPrivate) {
            if (!channel.permissions.writePresence) {
                reply(channel.topic, ref, "error",
                      QJsonObject{{"reason", "Unauthorized: You do not have permissions to track presence in "
                                             "this Channel topic"}});
                return;
            }
            // In a private room nobody may appear under another person's id.
            if (channel.presenceKey != channel.caller.userId) {
                reply(channel.topic, ref, "error",
                      QJsonObject{{"reason", "Presence key must be your own user id"}});
                return;
            }
        }
        m_hub->track(this, channel, payload.value("payload").toObject());
        reply(channel.topic, ref, "ok", {});
    } else if (event == "untrack") {
        m_hub->untrack(this, channel);
        reply(channel.topic, ref, "ok", {});
    } else {
        reply(channel.topic, ref, "error", QJsonObject{{"reason", "unknown presence event"}});
    }
}

void RealtimeConnection::handleAccessToken(ChannelState& channel, const QJsonObject& frame) {
    const QByteArray token = frame.value("payload").toObject().value("access_token").toString().toUtf8();
    // Unlike a join, an empty or "sb_" token here changes nothing, and no reply is sent.
    if (token.isEmpty() || token.startsWith("sb_"))
        return;
    const RealtimeHub::Resolved* resolved = nullptr;
    try {
        resolved = &m_hub->resolve(token);
    } catch (const TokenError& refusal) {
        // A refused token ends the channel, and an expired token gets its own message.
        closeChannel(channel.topic, refusal.expired() ? QStringLiteral("Token has expired")
                                                      : "Invalid token: " + refusal.message());
        return;
    }
    const Caller caller = resolved->caller;
    if (channel.isPrivate && caller.userId != channel.caller.userId) {
        // Another account needs its own authorisation: it must join again.
        closeChannel(channel.topic, QStringLiteral("The access token belongs to another user; join again"));
        return;
    }
    // The old token's expiry watch is dropped before the caller is replaced, and a watch for the
    // new token follows.
    if (channel.joined)
        m_hub->forgetExpiry(this, channel);
    channel.caller = caller;
    channel.identity = resolved->identity;
    m_hub->watchExpiry(this, channel);
    if (!channel.isPrivate)
        return;
    // Every new token is a new occasion to decide, whatever was decided before.
    channel.held = true;
    const QString topic = channel.topic, joinRef = channel.joinRef;
    m_hub->authorizeRoom(
        caller, channel.name, true, this,
        [this, topic, joinRef](const ChannelPermissions& p) { applyDecision(topic, joinRef, p); });
}

// An empty userId re-decides every joined private channel; otherwise only channels whose caller
// has that user id are re-decided.
void RealtimeConnection::reauthorize(const QString& userId) {
    for (const QString& topic : m_channels.keys()) {
        const auto it = m_channels.find(topic);
        if (it == m_channels.end() || !it->joined || !it->isPrivate)
            continue;
        if (!userId.isEmpty() && it->caller.userId != userId)
            continue;
        reauthorizeChannel(*it);
    }
}

void RealtimeConnection::reauthorizeChannel(ChannelState& channel) {
    channel.held = true;
    const QString topic = channel.topic, joinRef = channel.joinRef;
    m_hub->authorizeRoom(
        channel.caller, channel.name, false, this,
        [this, topic, joinRef](const ChannelPermissions& p) { applyDecision(topic, joinRef, p); });
}

void RealtimeConnection::applyDecision(const QString& topic, const QString& joinRef,
                                       const ChannelPermissions& permissions) {
    auto it = m_channels.find(topic);
    // A decision for a channel that has since left, rejoined or closed is ignored.
    if (it == m_channels.end() || it->joinRef != joinRef || !it->joined || m_closed)
        return;
    if (!permissions.canJoin()) {
        // What was held for the room is dropped with it; the others hear this socket's presence leave.
        closeChannel(topic, kUnauthorizedRead + it->name);
        return;
    }
    it->permissions = permissions;
    // Presence tracked under a permission that has been withdrawn is removed before the held
    // frames go out.
    if (!permissions.writePresence)
        m_hub->untrack(this, *it);
    releaseHeld(*it);
}

void RealtimeConnection::releaseHeld(ChannelState& channel) {
    // held is cleared first, so the queued frames below are handled instead of queued again and
    // new room frames go straight out.
    channel.held = false;
    const auto held = std::exchange(channel.heldFrames, {});
    for (const auto& [kind, frame] : held) {
        if (kind == FrameKind::Broadcast && !channel.permissions.readBroadcast)
            continue;
        if (kind == FrameKind::Presence && !channel.permissions.readPresence)
            continue;
        write(frame);
    }
    // The topic is copied because a queued frame such as phx_leave can erase the channel and
    // invalidate the reference.
    const QString topic = channel.topic;
    const QList<QJsonObject> queued = std::exchange(channel.queued, {});
    for (const auto& f : queued) {
        // Once the channel is gone, the remaining queued frames are dropped.
        if (!m_channels.contains(topic))
            break;
        dispatch(f);
    }
}

} // namespace tavrel::service
