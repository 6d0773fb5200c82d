/*
 * Carries the realtime channels of one service over a single websocket using Phoenix frames. Each
 * channel name maps to a shared Topic that holds the configuration, its holders' handlers, the
 * join state, presence, and pushes waiting for the join. open returns a RealtimeChannel handle
 * whose destructor calls detach. ensureConnected leads to openSocket, which awaits the TLS
 * settings. onConnected then joins every topic, join awaits a token and sends phx_join, and
 * handleReply completes the join and flushes the buffer. onDisconnected marks the topics errored
 * and schedules a reconnect. Attempt counters on the connection and on each topic let late timers
 * and coroutine resumes see that they are stale.
 */
#include "RealtimeClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkRequest>
#include <QPointer>
#include <QSet>

#include <algorithm>

namespace tavrel::hosted {

namespace {

Q_LOGGING_CATEGORY(lcRealtime, "tavrel.hosted.realtime")

const QString kPhoenix = QStringLiteral("phoenix");
// Per-topic cap on pushes waiting for a join; the 101st push drops the oldest one.
constexpr int kBufferLimit = 100;

} // namespace

// Kept in a shared_ptr so that timers and queued calls can hold a weak reference and see whether
// the topic has been removed.
struct RealtimeClient::Topic {
    enum class State { Closed, Joining, Joined, Errored };

    QString topic;
    QString name;
    ChannelConfig config;
    // Ids come from an increasing counter, and the map is ordered, so holders are called in the
    // order they opened.
    std::map<quint64, ChannelHandlers> holders;
    State state = State::Closed;
    // The ref of the latest phx_join. It goes out as join_ref on this topic's frames, and replies
    // and errors are checked against it.
    QString joinRef;
    QList<qint64> bindingIds; // the service's id of each binding, by index
    PresenceState presence;
    // The holder whose track came last; while it is set, only that holder's untrack is sent.
    std::optional<quint64> presenceOwner;
    QList<std::pair<QString, QJsonObject>> buffer; // pushes waiting for the join
    int rejoinAttempts = 0;
    quint64 attempt = 0; // the current join; a later one makes earlier answers stale
    QTimer joinTimer;
    QTimer rejoinTimer;

    // Calls `call` for each holder still attached when its turn comes.
    template <typename Call> void forEachHolder(Call call) {
        // The ids are copied first and each is looked up again, because a callback may detach
        // holders or open new ones. Holders added during the loop are not called, and each handler
        // is copied so it stays alive while it runs.
        std::vector<quint64> ids;
        for (const auto& entry : holders)
            ids.push_back(entry.first);
        for (quint64 id : ids) {
            auto it = holders.find(id);
            if (it == holders.end())
                continue;
            const ChannelHandlers handlers = it->second;
            call(handlers);
        }
    }
};

RealtimeChannel::RealtimeChannel(RealtimeClient* client, QString topic, QString name, quint64 id)
    : m_client(client), m_topic(std::move(topic)), m_name(std::move(name)), m_id(id) {}

// The QPointer is null once the client is destroyed, so a handle that outlives the client does
// nothing.
RealtimeChannel::~RealtimeChannel() {
    if (m_client)
        m_client->detach(m_topic, m_id);
}

void RealtimeChannel::track(const QJsonObject& payload) {
    if (m_client)
        m_client->track(m_topic, m_id, payload);
}

void RealtimeChannel::untrack() {
    if (m_client)
        m_client->untrack(m_topic, m_id);
}

void RealtimeChannel::send(const QString& event, const QJsonObject& payload) {
    if (m_client)
        m_client->broadcast(m_topic, event, payload);
}

std::vector<std::pair<QString, PresenceState::Metas>> RealtimeChannel::presence() const {
    if (!m_client)
        return {};
    const auto* topic = m_client->find(m_topic);
    return topic ? topic->presence.list() : std::vector<std::pair<QString, PresenceState::Metas>>{};
}

bool RealtimeChannel::joined() const {
    if (!m_client)
        return false;
    const auto* topic = m_client->find(m_topic);
    // Checks only the topic's state; isJoined also requires the socket to be open.
    return topic && topic->state == RealtimeClient::Topic::State::Joined;
}

RealtimeClient::RealtimeClient(const ServiceOptions& options, SslSource sslSource, TokenSource tokenSource,
                               QObject* parent)
    : QObject(parent), m_options(options), m_sslSource(std::move(sslSource)),
      m_tokenSource(std::move(tokenSource)) {
    connect(&m_socket, &QWebSocket::connected, this, &RealtimeClient::onConnected);
    // Leaving for the unconnected state covers both a dropped connection and a failed attempt to
    // connect.
    connect(&m_socket, &QWebSocket::stateChanged, this, [this](QAbstractSocket::SocketState state) {
        if (state == QAbstractSocket::UnconnectedState)
            onDisconnected();
    });
    connect(&m_socket, &QWebSocket::textMessageReceived, this, &RealtimeClient::onText);
    m_heartbeat.setInterval(m_options.heartbeatInterval);
    connect(&m_heartbeat, &QTimer::timeout, this, &RealtimeClient::onHeartbeat);
    m_reconnect.setSingleShot(true);
    connect(&m_reconnect, &QTimer::timeout, this, &RealtimeClient::ensureConnected);
}

// The socket's signals are disconnected first, so the state change caused by abort does not call
// onDisconnected during destruction.
RealtimeClient::~RealtimeClient() {
    disconnect(&m_socket, nullptr, this, nullptr);
    m_topics.clear();
    m_socket.abort();
}

RealtimeClient::Topic* RealtimeClient::find(const QString& topic) const {
    auto it = m_topics.find(topic);
    return it == m_topics.end() ? nullptr : it->second.get();
}

bool RealtimeClient::isJoined(const QString& name) const {
    const Topic* topic = find(QStringLiteral("realtime:") + name);
    // The name is given without the "realtime:" prefix that keys m_topics.
    return topic && topic->state == Topic::State::Joined && m_open;
}

// The attempt indexes the configured delays, clamped to the last one. With delays [1s,2s,5s],
// attempt 0 waits 1 s, attempt 1 waits 2 s and attempt 7 waits 5 s; with no delays the wait is 1
// s.
std::chrono::milliseconds RealtimeClient::backoff(int attempt) const {
    const auto& delays = m_options.reconnectDelays;
    if (delays.isEmpty())
        return std::chrono::milliseconds(1000);
    return delays.at(std::min<qsizetype>(attempt, delays.size() - 1));
}

// Refs are increasing numbers shared by joins, leaves, pushes and heartbeats, so each reply
// matches exactly one frame.
QString RealtimeClient::nextRef() {
    return QString::number(++m_ref);
}

std::unique_ptr<RealtimeChannel> RealtimeClient::open(const QString& name, ChannelConfig config,
                                                      ChannelHandlers handlers) {
    const QString key = QStringLiteral("realtime:") + name;
    const quint64 id = m_nextHolder++;
    auto it = m_topics.find(key);
    if (it != m_topics.end()) {
        Topic& topic = *it->second;
        // A second open keeps the first configuration; a different one is only logged.
        if (!(topic.config == config))
            qCWarning(lcRealtime) << "channel" << name << "opened again with another configuration";
        topic.holders.emplace(id, handlers);
        // Delivery is queued, so the caller holds its handle before onStatus runs.
        if (topic.state == Topic::State::Joined && handlers.onStatus) {
            // The channel is already joined: the new holder hears so on a later turn.
            std::weak_ptr<Topic> weak = it->second;
            QMetaObject::invokeMethod(
                this,
                [weak, id] {
                    // Between queuing and running, the last holder may have left or the channel
                    // may have dropped; either case sends nothing.
                    auto topic = weak.lock();
                    if (!topic || topic->state != Topic::State::Joined)
                        return;
                    auto holder = topic->holders.find(id);
                    if (holder != topic->holders.end() && holder->second.onStatus)
                        holder->second.onStatus(ChannelStatus::Subscribed);
                },
                Qt::QueuedConnection);
        }
    } else {
        auto topic = std::make_shared<Topic>();
        topic->topic = key;
        topic->name = name;
        topic->config = std::move(config);
        topic->holders.emplace(id, std::move(handlers));
        topic->joinTimer.setSingleShot(true);
        topic->rejoinTimer.setSingleShot(true);
        std::weak_ptr<Topic> weak = topic;
        // With no reply in time, a leave is sent so the service drops the half-made join. Its
        // reply is marked as a Leave and ignored, and joinFailed reports TimedOut and schedules a
        // rejoin.
        connect(&topic->joinTimer, &QTimer::timeout, this, [this, weak] {
            auto topic = weak.lock();
            if (!topic || topic->state != Topic::State::Joining)
                return;
            qCInfo(lcRealtime) << "no answer to the join of" << topic->name;
            const QString ref = nextRef();
            m_pending[ref] = Pending{topic->topic, PushKind::Leave};
            sendFrame(topic->topic, QStringLiteral("phx_leave"), {}, ref, topic->joinRef);
            joinFailed(*topic, ChannelStatus::TimedOut);
        });
        connect(&topic->rejoinTimer, &QTimer::timeout, this, [this, weak] {
            auto topic = weak.lock();
            // A rejoin runs only while the topic is still errored on an open socket; after a
            // reconnect, onConnected joins the topic instead.
            if (topic && m_open && topic->state == Topic::State::Errored)
                join(topic);
        });
        m_topics.emplace(key, topic);
        // While the socket is not open, onConnected joins this topic once the connection comes up.
        if (m_open)
            join(topic);
        else
            ensureConnected();
    }
    return std::unique_ptr<RealtimeChannel>(new RealtimeChannel(this, key, name, id));
}

void RealtimeClient::detach(const QString& key, quint64 id) {
    auto it = m_topics.find(key);
    if (it == m_topics.end())
        return;
    std::shared_ptr<Topic> topic = it->second;
    topic->holders.erase(id);
    // A leaving owner's presence is withdrawn only when other holders stay; otherwise the topic
    // itself is left below.
    if (topic->presenceOwner == id) {
        topic->presenceOwner.reset();
        if (!topic->holders.empty())
            push(*topic, QStringLiteral("presence"),
                 QJsonObject{{QStringLiteral("type"), QStringLiteral("presence")},
                             {QStringLiteral("event"), QStringLiteral("untrack")}});
    }
    if (!topic->holders.empty())
        return;
    // A leave is sent only for a topic that the service has joined or is joining; its reply is
    // ignored.
    if (m_open && (topic->state == Topic::State::Joined || topic->state == Topic::State::Joining)) {
        const QString ref = nextRef();
        m_pending[ref] = Pending{key, PushKind::Leave};
        sendFrame(key, QStringLiteral("phx_leave"), {}, ref, topic->joinRef);
    }
    topic->joinTimer.stop();
    topic->rejoinTimer.stop();
    // The local shared_ptr keeps the topic alive until detach returns.
    m_topics.erase(it);
    if (m_topics.empty()) {
        // Nothing left to carry: close quietly; the next channel connects again.
        m_reconnect.stop();
        m_reconnectAttempts = 0;
        // The lost flag is cleared on a deliberate close, and onDisconnected returns before
        // setting it again because no topics remain.
        setLost(false);
        if (m_open || m_connecting)
            m_socket.close();
    }
}

void RealtimeClient::track(const QString& key, quint64 id, const QJsonObject& payload) {
    Topic* topic = find(key);
    if (!topic)
        return;
    // The latest track sets the owner, even when another holder tracked before.
    topic->presenceOwner = id;
    push(*topic, QStringLiteral("presence"),
         QJsonObject{{QStringLiteral("type"), QStringLiteral("presence")},
                     {QStringLiteral("event"), QStringLiteral("track")},
                     {QStringLiteral("payload"), payload}});
}

void RealtimeClient::untrack(const QString& key, quint64 id) {
    Topic* topic = find(key);
    // A holder that is not the owner cannot withdraw the owner's entry.
    if (!topic || (topic->presenceOwner && topic->presenceOwner != id))
        return;
    topic->presenceOwner.reset();
    push(*topic, QStringLiteral("presence"),
         QJsonObject{{QStringLiteral("type"), QStringLiteral("presence")},
                     {QStringLiteral("event"), QStringLiteral("untrack")}});
}

void RealtimeClient::broadcast(const QString& key, const QString& event, const QJsonObject& payload) {
    Topic* topic = find(key);
    if (!topic)
        return;
    push(*topic, QStringLiteral("broadcast"),
         QJsonObject{{QStringLiteral("type"), QStringLiteral("broadcast")},
                     {QStringLiteral("event"), event},
                     {QStringLiteral("payload"), payload}});
}

// On an open socket with a joined topic the frame goes out at once; otherwise it waits in the
// buffer and is sent with a fresh ref when the join succeeds.
void RealtimeClient::push(Topic& topic, const QString& event, const QJsonObject& payload) {
    if (m_open && topic.state == Topic::State::Joined) {
        sendFrame(topic.topic, event, payload, nextRef(), topic.joinRef);
        return;
    }
    if (topic.buffer.size() >= kBufferLimit)
        topic.buffer.removeFirst();
    topic.buffer.append({event, payload});
}

// An unchanged token does nothing. Only joined topics receive the new token; a topic that joins
// later gets its token from the token source.
void RealtimeClient::setAccessToken(const QString& token) {
    if (token == m_token)
        return;
    m_token = token;
    if (!m_open)
        return;
    for (auto& [key, topic] : m_topics) {
        if (topic->state == Topic::State::Joined)
            sendFrame(key, QStringLiteral("access_token"),
                      QJsonObject{{QStringLiteral("access_token"), token}}, nextRef(), topic->joinRef);
    }
}

void RealtimeClient::ensureConnected() {
    if (m_open || m_connecting || m_topics.empty())
        return;
    m_reconnect.stop();
    QUrl url = m_options.url;
    url.setScheme(url.scheme() == QLatin1String("http") ? QStringLiteral("ws") : QStringLiteral("wss"));
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + QStringLiteral("realtime/v1/websocket"));
    // The key is percent-encoded so that StrictMode parsing accepts it.
    url.setQuery(QStringLiteral("apikey=") + QString::fromLatin1(QUrl::toPercentEncoding(m_options.key)) +
                     QStringLiteral("&vsn=1.0.0"),
                 QUrl::StrictMode);
    m_connecting = true;
    openSocket(std::move(url), ++m_connectAttempt);
}

QCoro::Task<void> RealtimeClient::openSocket(QUrl url, quint64 attempt) {
    QPointer<RealtimeClient> self(this);
    const QSslConfiguration ssl = co_await m_sslSource();
    // The TLS wait may outlast the client, a disconnect, or a newer attempt; in each case this
    // opening is dropped.
    if (!self || !m_connecting || m_connectAttempt != attempt)
        co_return;
    m_socket.setSslConfiguration(ssl);
    m_socket.open(QNetworkRequest(url));
    // An opening that hangs (an address that never answers) counts as a failed attempt.
    QTimer::singleShot(m_options.requestTimeout, this, [this, attempt] {
        if (m_connecting && m_connectAttempt == attempt)
            m_socket.abort();
    });
}

void RealtimeClient::onConnected() {
    qCDebug(lcRealtime) << "connected";
    m_connecting = false;
    m_open = true;
    m_reconnectAttempts = 0;
    m_heartbeatRef.reset();
    m_heartbeat.start();
    setLost(false);
    // The topics are copied before any join starts, so changes to m_topics during a join cannot
    // disturb the loop.
    std::vector<std::shared_ptr<Topic>> topics;
    for (const auto& entry : m_topics)
        topics.push_back(entry.second);
    for (const auto& topic : topics)
        join(topic);
}

void RealtimeClient::onDisconnected() {
    // Handles each opening or open connection once; a close with neither under way does nothing.
    if (!m_open && !m_connecting)
        return;
    const bool wasOpen = m_open;
    m_open = false;
    m_connecting = false;
    m_heartbeat.stop();
    m_heartbeatRef.reset();
    // Replies to refs sent on the old socket cannot arrive any more.
    m_pending.clear();
    if (m_topics.empty())
        return;
    qCInfo(lcRealtime) << (wasOpen ? "connection dropped" : "cannot connect") << m_socket.closeCode()
                       << m_socket.errorString();
    std::vector<std::shared_ptr<Topic>> topics;
    for (const auto& entry : m_topics)
        topics.push_back(entry.second);
    for (const auto& topic : topics) {
        // Only topics that were joined or joining hear ChannelError; topics already errored are
        // not told again.
        const bool wasJoining = topic->state == Topic::State::Joined || topic->state == Topic::State::Joining;
        // Raising the attempt makes a join still waiting for its token return on resume.
        ++topic->attempt;
        topic->state = Topic::State::Errored;
        topic->joinTimer.stop();
        topic->rejoinTimer.stop();
        if (wasJoining)
            tellStatus(*topic, ChannelStatus::ChannelError);
    }
    setLost(true);
    scheduleReconnect();
}

void RealtimeClient::scheduleReconnect() {
    if (m_topics.empty())
        return;
    // The counter grows with each failed attempt and is reset by onConnected.
    m_reconnect.start(backoff(m_reconnectAttempts++));
}

void RealtimeClient::setLost(bool lost) {
    if (m_lost == lost)
        return;
    m_lost = lost;
    emit connectionLostChanged(lost);
}

void RealtimeClient::onHeartbeat() {
    if (!m_open)
        return;
    // The previous heartbeat is still unanswered at the next tick, so a dead link is found within
    // two intervals. The abort leads to onDisconnected and then to a reconnect.
    if (m_heartbeatRef) {
        qCInfo(lcRealtime) << "heartbeat unanswered; reconnecting";
        m_socket.abort();
        return;
    }
    const QString ref = nextRef();
    m_heartbeatRef = ref;
    sendFrame(kPhoenix, QStringLiteral("heartbeat"), {}, ref, {});
}

QCoro::Task<void> RealtimeClient::join(std::shared_ptr<Topic> topic) {
    QPointer<RealtimeClient> self(this);
    // The attempt is raised before the token wait, so an earlier join or timer of this topic
    // becomes stale.
    const quint64 attempt = ++topic->attempt;
    topic->state = Topic::State::Joining;
    topic->rejoinTimer.stop();
    QCoro::Task<QString> tokenTask = m_tokenSource();
    const QString token = co_await std::move(tokenTask);
    // Stops if the client is gone, the socket closed, a newer join started, or the topic was
    // detached or replaced by a new Topic of the same name.
    if (!self || !m_open || topic->attempt != attempt || find(topic->topic) != topic.get())
        co_return;
    m_token = token;

    QJsonArray changes;
    for (const ChangeBinding& binding : topic->config.changes) {
        QJsonObject entry{{QStringLiteral("event"), binding.event},
                          {QStringLiteral("schema"), QStringLiteral("public")},
                          {QStringLiteral("table"), binding.table}};
        if (!binding.filter.isEmpty())
            entry.insert(QStringLiteral("filter"), binding.filter);
        changes.append(entry);
    }
    const QJsonObject config{
        {QStringLiteral("broadcast"),
         QJsonObject{{QStringLiteral("self"), topic->config.broadcastSelf}, {QStringLiteral("ack"), false}}},
        {QStringLiteral("presence"),
         QJsonObject{{QStringLiteral("key"), topic->config.presenceKey.value_or(QString())},
                     {QStringLiteral("enabled"), topic->config.presenceKey.has_value()}}},
        {QStringLiteral("postgres_changes"), changes},
        {QStringLiteral("private"), topic->config.isPrivate}};
    // The join's own ref also serves as joinRef for every later frame of this join.
    const QString ref = nextRef();
    topic->joinRef = ref;
    // Presence diffs that arrive before this join's presence_state are queued, not applied.
    topic->presence.awaitState();
    m_pending[ref] = Pending{topic->topic, PushKind::Join};
    sendFrame(topic->topic, QStringLiteral("phx_join"),
              QJsonObject{{QStringLiteral("config"), config}, {QStringLiteral("access_token"), token}}, ref,
              ref);
    topic->joinTimer.start(m_options.joinTimeout);
}

// The attempt is raised and the holders are told. A rejoin is scheduled only if the topic is still
// registered, because an onStatus callback may have detached the last holder. Callers hold a
// shared_ptr, so the reference stays valid meanwhile.
void RealtimeClient::joinFailed(Topic& topic, ChannelStatus status) {
    ++topic.attempt;
    topic.state = Topic::State::Errored;
    topic.joinTimer.stop();
    tellStatus(topic, status);
    if (find(topic.topic) == &topic)
        rejoinLater(topic);
}

void RealtimeClient::rejoinLater(Topic& topic) {
    // Per-topic backoff; a successful join resets the count.
    topic.rejoinTimer.start(backoff(topic.rejoinAttempts++));
}

void RealtimeClient::tellStatus(Topic& topic, ChannelStatus status) {
    topic.forEachHolder([status](const ChannelHandlers& handlers) {
        if (handlers.onStatus)
            handlers.onStatus(status);
    });
}

void RealtimeClient::sendFrame(const QString& topic, const QString& event, const QJsonObject& payload,
                               const QString& ref, const QString& joinRef) {
    QJsonObject frame{{QStringLiteral("topic"), topic},
                      {QStringLiteral("event"), event},
                      {QStringLiteral("payload"), payload},
                      {QStringLiteral("ref"), ref}};
    // Heartbeats pass an empty joinRef, so their frames carry no join_ref.
    if (!joinRef.isEmpty())
        frame.insert(QStringLiteral("join_ref"), joinRef);
    m_socket.sendTextMessage(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
}

void RealtimeClient::onText(const QString& text) {
    // Text that is not a JSON object gives empty fields; the frame then matches no topic and is
    // dropped at the lookup below.
    const QJsonObject frame = QJsonDocument::fromJson(text.toUtf8()).object();
    const QString topicName = frame.value(QStringLiteral("topic")).toString();
    const QString event = frame.value(QStringLiteral("event")).toString();
    const QJsonObject payload = frame.value(QStringLiteral("payload")).toObject();
    const QString ref = frame.value(QStringLiteral("ref")).toString();

    if (event == QLatin1String("phx_reply")) {
        handleReply(topicName, ref, payload);
        return;
    }
    auto it = m_topics.find(topicName);
    if (it == m_topics.end())
        return;
    // Held for the whole dispatch: a callback may let go of the last holder.
    const std::shared_ptr<Topic> topic = it->second;
    if (event == QLatin1String("postgres_changes")) {
        handleChange(*topic, payload);
    } else if (event == QLatin1String("broadcast")) {
        const QString name = payload.value(QStringLiteral("event")).toString();
        const QJsonObject body = payload.value(QStringLiteral("payload")).toObject();
        topic->forEachHolder([&](const ChannelHandlers& handlers) {
            if (handlers.onBroadcast)
                handlers.onBroadcast(name, body);
        });
    } else if (event == QLatin1String("presence_state") || event == QLatin1String("presence_diff")) {
        handlePresence(*topic, event, payload);
    } else if (event == QLatin1String("phx_error") || event == QLatin1String("phx_close")) {
        // Only the current join counts; a close after our own leave finds no topic.
        if (ref == topic->joinRef &&
            (topic->state == Topic::State::Joined || topic->state == Topic::State::Joining)) {
            qCInfo(lcRealtime) << event << "on" << topic->name;
            joinFailed(*topic, ChannelStatus::ChannelError);
        }
    } else if (event == QLatin1String("system")) {
        if (payload.value(QStringLiteral("status")).toString() != QLatin1String("ok"))
            qCInfo(lcRealtime) << topic->name << payload.value(QStringLiteral("message")).toString();
    }
}

void RealtimeClient::handleReply(const QString& topicName, const QString& ref, const QJsonObject& payload) {
    if (topicName == kPhoenix) {
        // Only the reply to the outstanding heartbeat clears it; a late reply to an older one is
        // ignored.
        if (m_heartbeatRef == ref)
            m_heartbeatRef.reset();
        return;
    }
    auto pending = m_pending.find(ref);
    if (pending == m_pending.end())
        return;
    const Pending push = pending->second;
    m_pending.erase(pending);
    // Leave replies are only removed from m_pending. Broadcasts and presence pushes are never put
    // there, so their replies stop at the lookup above.
    if (push.kind != PushKind::Join)
        return;
    auto it = m_topics.find(push.topic);
    if (it == m_topics.end())
        return;
    const std::shared_ptr<Topic> topic = it->second;
    // A reply to an older join, or one arriving after a time-out or error, is ignored.
    if (ref != topic->joinRef || topic->state != Topic::State::Joining)
        return;
    topic->joinTimer.stop();
    const QJsonObject response = payload.value(QStringLiteral("response")).toObject();
    if (payload.value(QStringLiteral("status")).toString() != QLatin1String("ok")) {
        qCInfo(lcRealtime) << "join of" << topic->name
                           << "refused:" << response.value(QStringLiteral("reason")).toString();
        joinFailed(*topic, ChannelStatus::ChannelError);
        return;
    }
    topic->bindingIds.clear();
    // The ids are stored by position; handleChange pairs the i-th id with the i-th binding of the
    // config.
    for (const QJsonValue& binding : response.value(QStringLiteral("postgres_changes")).toArray())
        topic->bindingIds.append(qint64(binding.toObject().value(QStringLiteral("id")).toDouble()));
    topic->state = Topic::State::Joined;
    topic->rejoinAttempts = 0;
    // The buffer is flushed before Subscribed is reported, so earlier pushes go out first and
    // pushes made inside onStatus are sent directly.
    const auto buffered = std::exchange(topic->buffer, {});
    for (const auto& [event, body] : buffered)
        sendFrame(topic->topic, event, body, nextRef(), topic->joinRef);
    tellStatus(*topic, ChannelStatus::Subscribed);
}

// "ids" lists the bindings this row change matched. A holder hears the change once for each
// binding whose id is listed and whose event is "*" or the change's type. With bindings ["*" on
// messages, "INSERT" on messages] and both ids listed, an INSERT is delivered twice, with binding
// 0 and then 1.
void RealtimeClient::handleChange(Topic& topic, const QJsonObject& payload) {
    if (topic.state != Topic::State::Joined)
        return;
    QSet<qint64> ids;
    for (const QJsonValue& id : payload.value(QStringLiteral("ids")).toArray())
        ids.insert(qint64(id.toDouble()));
    const QJsonObject data = payload.value(QStringLiteral("data")).toObject();
    PostgresChange change;
    change.type = data.value(QStringLiteral("type")).toString().toUpper();
    change.table = data.value(QStringLiteral("table")).toString();
    change.record = data.value(QStringLiteral("record")).toObject();
    change.oldRecord = data.value(QStringLiteral("old_record")).toObject();
    change.commitTimestamp = data.value(QStringLiteral("commit_timestamp")).toString();
    // Copies taken before any callback runs keep the loop's lists fixed whatever the callbacks do
    // to the topic.
    const QList<ChangeBinding> bindings = topic.config.changes;
    const QList<qint64> bindingIds = topic.bindingIds;
    topic.forEachHolder([&](const ChannelHandlers& handlers) {
        if (!handlers.onChange)
            return;
        for (int i = 0; i < bindings.size() && i < bindingIds.size(); ++i) {
            const QString& wanted = bindings.at(i).event;
            if (!ids.contains(bindingIds.at(i)))
                continue;
            if (wanted != QLatin1String("*") && wanted.compare(change.type, Qt::CaseInsensitive) != 0)
                continue;
            change.binding = i;
            handlers.onChange(change);
        }
    });
}

void RealtimeClient::handlePresence(Topic& topic, const QString& event, const QJsonObject& payload) {
    const PresenceState::Changes changes = event == QLatin1String("presence_state")
                                               ? topic.presence.applyState(payload)
                                               : topic.presence.applyDiff(payload);
    // While the state is still awaited, a queued diff produces no events, not even Sync; once the
    // state arrives, each holder hears the joins, then the leaves, then one Sync.
    if (!topic.presence.synced())
        return;
    topic.forEachHolder([&](const ChannelHandlers& handlers) {
        if (!handlers.onPresence)
            return;
        for (const auto& join : changes.joins)
            handlers.onPresence(
                PresenceEvent{PresenceEvent::Kind::Join, join.key, join.current, join.changed});
        for (const auto& leave : changes.leaves)
            handlers.onPresence(
                PresenceEvent{PresenceEvent::Kind::Leave, leave.key, leave.current, leave.changed});
        handlers.onPresence(PresenceEvent{PresenceEvent::Kind::Sync, {}, {}, {}});
    });
}

} // namespace tavrel::hosted
