// Voice mutes, moderator commands, the voice roster and the signalling rooms of the hosted backend.

#include "HostedBackend.h"

#include "DatabaseErrors.h"
#include "RosterState.h"
#include "RowDecoders.h"
#include "StoredFields.h"

#include <QJsonArray>

namespace tavrel::hosted {

namespace {

// The mute checks of one watch: the latest one started, whose answer alone counts.
struct MuteChecks {
    // Cleared when the watch is cancelled; once false, no check starts and no answer is delivered.
    bool active = true;
    // Each check takes the next number. Only the check holding the newest number may report.
    quint64 latest = 0;
};

// Returns a value only for a JSON string. A number, null or missing key gives nullopt.
std::optional<QString> textOf(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

// Reads whether the person is muted in the server and tells the listener, unless a later check has
// started meanwhile or the watch has ended. Anything but a row (none, a missing table, a failure)
// reads as not muted.
QCoro::Task<void> checkMute(ServiceClient* client, std::weak_ptr<int> alive,
                            std::shared_ptr<MuteChecks> checks, std::function<void(bool)> callback,
                            QString serverId, QString userId) {
    // Nothing is read once the backend is gone or the watch has ended.
    if (alive.expired() || !checks->active)
        co_return;
    // Example: check 1 starts, check 2 starts, then check 1's answer arrives. latest is now 2, so
    // check 1's answer is dropped.
    const quint64 mine = ++checks->latest;
    RestQuery query = RestQuery::from("voice_mutes")
                          .select("user_id")
                          .eq("server_id", serverId)
                          .eq("user_id", userId)
                          .maybeSingle();
    const ServiceResult result = co_await client->rest().run(std::move(query));
    // All three conditions are tested again after the await, because the backend, the watch or a
    // newer check may have changed during it.
    if (!alive.expired() && checks->active && checks->latest == mine)
        callback(result.ok() && result.data.isObject());
}

} // namespace

// The keys written here are the ones roster() reads back. An absent avatar is written as null.
QJsonObject voicePeerJson(const VoicePeer& peer) {
    QJsonObject json{{"userId", peer.userId},           {"name", peer.name},
                     {"channelId", peer.channelId},     {"speaking", peer.speaking},
                     {"serverMuted", peer.serverMuted}, {"deafened", peer.deafened},
                     {"sharing", peer.sharing}};
    json.insert("avatarUrl", peer.avatarUrl ? QJsonValue(*peer.avatarUrl) : QJsonValue(QJsonValue::Null));
    return json;
}

// With own set, the own entry is tracked; with own cleared, it is untracked. Without a channel
// nothing happens.
void RosterState::announce() {
    if (!channel)
        return;
    if (own)
        channel->track(voicePeerJson(*own));
    else
        channel->untrack();
}

// Builds the peer list from the channel's presence, using the first entry under each key. Entries
// without a non-empty userId and channelId are skipped.
QList<VoicePeer> RosterState::roster() const {
    QList<VoicePeer> peers;
    if (!channel)
        return peers;
    for (const auto& [key, metas] : channel->presence()) {
        if (metas.isEmpty())
            continue;
        const QJsonObject& entry = metas.first();
        const auto userId = textOf(entry, "userId");
        const auto channelId = textOf(entry, "channelId");
        if (!userId || userId->isEmpty() || !channelId || channelId->isEmpty())
            continue;
        // The service keys each entry by its publisher's own id: an entry naming someone else is forged.
        if (*userId != key)
            continue;
        VoicePeer peer;
        peer.userId = *userId;
        peer.name = entry.value("name").toString();
        peer.avatarUrl = textOf(entry, "avatarUrl");
        peer.channelId = *channelId;
        peer.speaking = stored::explicitYes(entry.value("speaking"));
        peer.serverMuted = stored::explicitYes(entry.value("serverMuted"));
        peer.deafened = stored::explicitYes(entry.value("deafened"));
        peer.sharing = stored::explicitYes(entry.value("sharing"));
        peers.append(peer);
    }
    return peers;
}

// Every registered listener receives a freshly built roster.
void RosterState::publish() {
    listeners.notify(roster());
}

QCoro::Task<QStringList> HostedBackend::listVoiceMutes(QString serverId) {
    RestQuery query = RestQuery::from("voice_mutes").select("user_id").eq("server_id", serverId);
    const ServiceResult result = co_await run(std::move(query));
    // An error matching SchemaUpdate::Version03 gives an empty list instead of failing.
    if (matches(SchemaUpdate::Version03, result.error))
        co_return QStringList();
    raiseDatabaseError(result.error);
    QStringList ids;
    for (const QJsonValue& row : result.data.toArray())
        ids << decode::requiredText(decode::object(row), "user_id", QStringLiteral("a person"));
    co_return ids;
}

QCoro::Task<void> HostedBackend::serverMute(QString serverId, QString userId, bool muted) {
    RestQuery query = RestQuery::rpc(
        "server_mute", QJsonObject{{"sid", serverId}, {"target", userId}, {"should_mute", muted}});
    const ServiceResult result = co_await run(std::move(query));
    raiseWithSchemaHint(result.error);
}

QCoro::Task<void> HostedBackend::voiceCommand(QString serverId, QString userId, VoiceCommand command) {
    // No target channel is sent as an explicit null destination.
    const QJsonValue destination =
        command.toChannelId ? QJsonValue(*command.toChannelId) : QJsonValue(QJsonValue::Null);
    RestQuery query = RestQuery::rpc("voice_command", QJsonObject{{"sid", serverId},
                                                                  {"target", userId},
                                                                  {"command", command.action},
                                                                  {"destination", destination}});
    const ServiceResult result = co_await run(std::move(query));
    raiseWithSchemaHint(result.error);
}

// Listens on a per-user channel for inserted voice_commands rows aimed at that user. Actions other
// than "move" and "disconnect" are dropped before the callback.
Subscription HostedBackend::watchVoiceCommands(std::function<void(const VoiceCommand&)> callback) {
    return openForCurrentUser([callback](const QString& userId) {
        LiveChannel live;
        live.name = QStringLiteral("voice-mod:") + userId;
        live.config.changes = {ChangeBinding{QStringLiteral("INSERT"), QStringLiteral("voice_commands"),
                                             QStringLiteral("target_id=eq.") + userId}};
        live.handlers.onChange = [callback](const PostgresChange& change) {
            const QString action = change.record.value("action").toString();
            if (action != QLatin1String("move") && action != QLatin1String("disconnect"))
                return;
            callback(VoiceCommand{action, textOf(change.record, "to_channel_id")});
        };
        return live;
    });
}

// One shared MuteChecks links every check of this watch to its cancellation. A check runs when the
// channel is set up, on each change notice and on each successful subscribe. The second callback
// reports not muted while the watch is still active.
Subscription HostedBackend::watchServerMute(QString serverId, std::function<void(bool)> callback) {
    auto checks = std::make_shared<MuteChecks>();
    // The raw client pointer is used only after checkMute confirms, through alive, that the
    // backend still exists.
    ServiceClient* client = m_client.get();
    std::weak_ptr<int> alive = m_alive;
    Subscription watch = openForCurrentUser(
        [client, alive, checks, callback, serverId](const QString& userId) {
            checkMute(client, alive, checks, callback, serverId, userId);
            LiveChannel live;
            live.name = QStringLiteral("voice-mute:%1:%2").arg(serverId, userId);
            // Filtered by the person only: a change in any server checks this one again.
            live.config.changes = {ChangeBinding{QStringLiteral("*"), QStringLiteral("voice_mutes"),
                                                 QStringLiteral("user_id=eq.") + userId}};
            live.handlers.onChange = [client, alive, checks, callback, serverId,
                                      userId](const PostgresChange&) {
                checkMute(client, alive, checks, callback, serverId, userId);
            };
            // A change made before the channel joined, or while the connection was down, sends no
            // notice: each join checks again.
            live.handlers.onStatus = [client, alive, checks, callback, serverId,
                                      userId](ChannelStatus status) {
                if (status == ChannelStatus::Subscribed)
                    checkMute(client, alive, checks, callback, serverId, userId);
            };
            return live;
        },
        [checks, callback] {
            if (checks->active)
                callback(false);
        });
    // active is cleared before the inner watch is cancelled, so an answer still in flight is
    // dropped.
    return Subscription([checks, watch = std::make_shared<Subscription>(std::move(watch))] {
        checks->active = false;
        watch->cancel();
    });
}

// Keeps one RosterState per server and user in m_rosters, so every watcher and presence update of
// the pair share one channel.
QCoro::Task<std::shared_ptr<RosterState>> HostedBackend::rosterState(QString serverId) {
    std::weak_ptr<int> alive = m_alive;
    const QString userId = co_await currentUserId();
    // The backend may go away while the user id is awaited; then it fails rather than touching
    // m_rosters.
    if (alive.expired())
        throw BackendError(QStringLiteral("Sign in first."));
    const RosterKey key{serverId, userId};
    // Made without a pause from here on, so uses that overlap always find the same state.
    if (auto it = m_rosters.find(key); it != m_rosters.end()) {
        // A copy: co_return would move the cached state out of the map.
        std::shared_ptr<RosterState> cached = it->second;
        co_return cached;
    }
    auto state = std::make_shared<RosterState>();
    m_rosters.emplace(key, state);
    ChannelConfig config;
    config.isPrivate = true;
    config.presenceKey = userId;
    ChannelHandlers handlers;
    RosterState* raw = state.get();
    // Only Sync events republish; other presence events are ignored here.
    handlers.onPresence = [raw](const PresenceEvent& event) {
        if (event.kind == PresenceEvent::Kind::Sync)
            raw->publish();
    };
    // Every (re)join announces the own entry again: the service forgot it with the old join.
    handlers.onStatus = [raw](ChannelStatus status) {
        if (status == ChannelStatus::Subscribed && raw->own)
            raw->announce();
    };
    // The channel is private, and its presence is keyed by the user's id, which roster() compares
    // each entry against.
    state->channel = m_client->realtime().open(QStringLiteral("roster:") + serverId, config, handlers);
    co_return state;
}

// Starts a coroutine without awaiting it and returns at once. On failure the callback gets an
// empty roster. On success the listener is added and the roster is published to every listener,
// the new one included.
Subscription HostedBackend::watchVoiceRoster(QString serverId,
                                             std::function<void(const QList<VoicePeer>&)> callback) {
    struct RosterWatch {
        bool active = true;
        quint64 id = 0;
        std::weak_ptr<RosterState> state;
    };
    auto watch = std::make_shared<RosterWatch>();
    // The id lets cancellation remove exactly this listener.
    watch->id = m_nextListener++;
    [](HostedBackend* backend, std::weak_ptr<int> alive, std::shared_ptr<RosterWatch> watch, QString serverId,
       std::function<void(const QList<VoicePeer>&)> callback) -> QCoro::Task<void> {
        std::shared_ptr<RosterState> state;
        try {
            state = co_await backend->rosterState(serverId);
        } catch (const std::exception&) {
            if (!alive.expired() && watch->active)
                callback({});
            co_return;
        }
        // A watch cancelled while the state was loading never registers its listener.
        if (alive.expired() || !watch->active)
            co_return;
        watch->state = state;
        state->listeners.add(watch->id, callback);
        state->publish();
    }(this, m_alive, watch, serverId, std::move(callback));
    return Subscription([watch] {
        watch->active = false;
        // If the state is already gone, there is no listener left to remove.
        if (auto state = watch->state.lock())
            state->listeners.remove(watch->id);
    });
}

// Runs in the background. The entry is stored in own so later rejoins announce it again, and a
// null self untracks it.
void HostedBackend::setVoicePresence(QString serverId, std::optional<VoicePeer> self) {
    [](HostedBackend* backend, std::weak_ptr<int> alive, QString serverId,
       std::optional<VoicePeer> self) -> QCoro::Task<void> {
        try {
            std::shared_ptr<RosterState> state = co_await backend->rosterState(serverId);
            if (alive.expired())
                co_return;
            state->own = self;
            state->announce();
        } catch (const std::exception&) {
            // A roster that cannot be reached keeps no entry.
        }
    }(this, m_alive, serverId, std::move(self));
}

// Room holds the channel. Handlers hold only a weak pointer to the room, while send and leave hold
// it strongly. After leave resets the channel, send does nothing.
VoiceSession HostedBackend::joinVoice(QString channelId, VoiceSelf self, VoiceHandlers handlers) {
    struct Room {
        std::shared_ptr<RealtimeChannel> channel;
    };
    auto room = std::make_shared<Room>();
    std::weak_ptr<Room> weakRoom = room;
    const QString selfId = self.id;

    ChannelConfig config;
    config.isPrivate = true;
    config.broadcastSelf = false;
    config.presenceKey = self.id;
    ChannelHandlers channelHandlers;
    // The others in the room: each person's first entry, never the caller, never an entry that
    // names someone other than its publisher.
    auto peersOf = [selfId](const RealtimeChannel& channel) {
        QList<VoiceCallPeer> peers;
        for (const auto& [key, metas] : channel.presence()) {
            if (metas.isEmpty())
                continue;
            const QJsonObject& entry = metas.first();
            // An entry without a string id falls back to its key. An entry with id "b" under key
            // "a" is dropped. An empty name shows as "Member".
            const QString id = entry.value("id").isString() ? entry.value("id").toString() : key;
            if (id != key || id == selfId)
                continue;
            const QString name = entry.value("name").toString();
            peers.append(VoiceCallPeer{id, name.isEmpty() ? QStringLiteral("Member") : name});
        }
        return peers;
    };
    // Every presence event reports the whole current peer list.
    channelHandlers.onPresence = [weakRoom, peersOf, onPeers = handlers.onPeers](const PresenceEvent&) {
        auto current = weakRoom.lock();
        if (current && current->channel && onPeers)
            onPeers(peersOf(*current->channel));
    };
    channelHandlers.onBroadcast =
        [weakRoom, selfId, onSignal = handlers.onSignal](const QString& event, const QJsonObject& payload) {
            if (event != QLatin1String("signal") || !onSignal)
                return;
            const QJsonValue from = payload.value("from");
            const QJsonValue signal = payload.value("signal");
            // A signal needs a string sender, an object body and this caller as its recipient.
            if (!from.isString() || payload.value("to").toString() != selfId || !signal.isObject())
                return;
            // Only someone present in the room may signal; the presence key is the sender's own id.
            auto current = weakRoom.lock();
            if (!current || !current->channel)
                return;
            bool present = false;
            // The sender counts only if its key is in the presence map and is not the caller's own
            // id.
            for (const auto& [key, metas] : current->channel->presence())
                present = present || (key == from.toString() && key != selfId);
            if (present)
                onSignal(from.toString(), signal.toObject());
        };
    const QJsonObject announcement{{"id", self.id}, {"name", self.name}};
    // The announcement is tracked again on every successful subscribe.
    channelHandlers.onStatus = [weakRoom, announcement](ChannelStatus status) {
        auto current = weakRoom.lock();
        if (status == ChannelStatus::Subscribed && current && current->channel)
            current->channel->track(announcement);
    };
    room->channel = m_client->realtime().open(QStringLiteral("voice:") + channelId, config, channelHandlers);

    auto send = [room, selfId](const QString& toId, const VoiceSignal& signal) {
        if (room->channel)
            room->channel->send("signal", QJsonObject{{"to", toId}, {"from", selfId}, {"signal", signal}});
    };
    // untrack runs before the channel is dropped; a second call finds no channel and does nothing.
    auto leave = [room] {
        if (room->channel) {
            room->channel->untrack();
            room->channel.reset();
        }
    };
    return VoiceSession(send, leave);
}

} // namespace tavrel::hosted
