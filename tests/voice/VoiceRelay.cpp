/*
 * Simulates a voice service in one process: rooms, rosters, server mutes and command watchers live
 * in maps keyed by channel, server or a token taken from m_next, and RelayBackend writes to them
 * on one person's behalf. Signals, peer lists, mute changes and commands go out through later(),
 * on a later turn of the event loop. When that work runs it looks up the room or token again, so a
 * room or watcher removed in the meantime gets nothing. Roster changes reach watchers at once.
 * vanish() silences a person until forget() removes their entries and tells the others.
 */
#include "VoiceRelay.h"

#include <QCoreApplication>
#include <QTimer>

namespace tavrel::testing {

namespace {

// Runs `work` on the next turn of the event loop, unless the relay is gone by then.
void later(const std::shared_ptr<bool>& alive, std::function<void()> work) {
    // Only a weak copy goes into the queued call, so a pending call does not keep the flag alive.
    // Once the relay's m_alive is destroyed, lock() yields null and the work is skipped.
    std::weak_ptr<bool> weak = alive;
    // A queued call on the application object runs after the current call has returned, which
    // gives the relay its network-like delay. It needs a QCoreApplication to exist.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, work = std::move(work)] {
            if (weak.lock())
                work();
        },
        Qt::QueuedConnection);
}

} // namespace

void VoiceRelay::deliver(const QString& channelId, const QString& fromId, const QString& toId,
                         const VoiceSignal& payload) {
    // A payload to or from a vanished person is dropped before it is recorded, so sent() never
    // lists it.
    if (m_vanished.contains(fromId) || m_vanished.contains(toId))
        return;
    // The payload is recorded when it is sent, not when it arrives, so sent() keeps call order
    // even when the room is gone by delivery time.
    m_sent.append({fromId, toId, payload});
    later(m_alive, [this, channelId, fromId, toId, payload] {
        // The room is looked up when the payload is delivered. A recipient who left after the send
        // gets nothing.
        auto room = m_rooms.find(channelId);
        if (room == m_rooms.end())
            return;
        for (const Member& member : room->second) {
            // Every entry with that id receives the payload. An id that joined twice would receive
            // it twice.
            if (member.id == toId && member.handlers.onSignal)
                member.handlers.onSignal(fromId, payload);
        }
    });
}

void VoiceRelay::announce(const QString& channelId) {
    later(m_alive, [this, channelId] {
        auto room = m_rooms.find(channelId);
        if (room == m_rooms.end())
            return;
        // The members are copied so that a handler which joins or leaves during the loop cannot
        // invalidate this iteration.
        const std::vector<Member> members = room->second;
        for (const Member& member : members) {
            // A vanished member gets no list, but still appears in the others' lists until
            // forget().
            if (m_vanished.contains(member.id))
                continue;
            // Each list leaves out only its receiver. In a room of A, B and C, A is told of B and
            // C.
            QList<VoiceCallPeer> peers;
            for (const Member& other : members) {
                if (other.id != member.id)
                    peers.append(VoiceCallPeer{other.id, other.name});
            }
            if (member.handlers.onPeers)
                member.handlers.onPeers(peers);
        }
    });
}

// Returns the ids in join order, vanished ones included. An unknown channel gives an empty list.
QStringList VoiceRelay::room(const QString& channelId) const {
    QStringList ids;
    if (auto room = m_rooms.find(channelId); room != m_rooms.end()) {
        for (const Member& member : room->second)
            ids.append(member.id);
    }
    return ids;
}

void VoiceRelay::vanish(const QString& userId) {
    m_vanished.insert(userId);
}

void VoiceRelay::forget(const QString& userId) {
    for (auto& [channelId, members] : m_rooms) {
        // Only rooms that held the user are trimmed and announced; the others are skipped.
        const auto gone = std::remove_if(members.begin(), members.end(),
                                         [&](const Member& member) { return member.id == userId; });
        if (gone == members.end())
            continue;
        members.erase(gone, members.end());
        announce(channelId);
    }
    for (const QString& serverId : m_rosters.keys()) {
        QList<VoicePeer>& roster = m_rosters[serverId];
        // removeIf returns how many entries went, so servers whose roster never listed the user
        // notify no one.
        if (roster.removeIf([&](const VoicePeer& peer) { return peer.userId == userId; }) == 0)
            continue;
        // Roster watchers get a copy, and they get it synchronously, unlike the queued peer lists.
        const QList<VoicePeer> now = roster;
        for (auto& [token, watcher] : m_rosterWatchers) {
            if (watcher.first == serverId)
                watcher.second(now);
        }
    }
    // The user leaves the vanished set only after their entries are gone, so later presence and
    // joins are accepted again.
    m_vanished.remove(userId);
}

void VoiceRelay::setServerMute(const QString& serverId, const QString& userId, bool muted) {
    if (muted)
        m_mutes[serverId].insert(userId);
    else
        m_mutes[serverId].remove(userId);
    // Every matching watcher is notified even when the mute state did not change. Each gets its
    // own queued call, keyed by token.
    for (auto& [token, watcher] : m_muteWatchers) {
        if (watcher.serverId == serverId && watcher.userId == userId)
            later(m_alive, [this, token = token, muted] {
                // The token is looked up again when the call runs, so a watcher that unsubscribed
                // in between is skipped.
                if (auto it = m_muteWatchers.find(token); it != m_muteWatchers.end())
                    it->second.callback(muted);
            });
    }
}

void VoiceRelay::command(const QString& userId, const VoiceCommand& command) {
    // A command reaches every command watcher that the target user's backend registered, each on a
    // later turn.
    for (auto& [token, watcher] : m_commandWatchers) {
        if (watcher.first == userId)
            later(m_alive, [this, token = token, command] {
                if (auto it = m_commandWatchers.find(token); it != m_commandWatchers.end())
                    it->second.second(command);
            });
    }
}

QCoro::Task<QStringList> RelayBackend::listVoiceMutes(QString serverId) {
    // The order follows the QSet and is unspecified. An unknown server gives an empty list.
    co_return QStringList(m_relay.m_mutes.value(serverId).values());
}

QCoro::Task<void> RelayBackend::serverMute(QString serverId, QString userId, bool muted) {
    m_relay.setServerMute(serverId, userId, muted);
    co_return;
}

// The server id is ignored: a command reaches the user whichever server it names.
QCoro::Task<void> RelayBackend::voiceCommand(QString, QString userId, VoiceCommand command) {
    m_relay.command(userId, command);
    co_return;
}

Subscription RelayBackend::watchVoiceRoster(QString serverId,
                                            std::function<void(const QList<VoicePeer>&)> callback) {
    // One counter serves rooms, rosters, mutes and commands, so no two tokens in any map share a
    // value. The first token is 1.
    const quint64 token = ++m_relay.m_next;
    m_relay.m_rosterWatchers[token] = {serverId, callback};
    // The current roster is delivered synchronously before this returns, an empty list for an
    // unknown server.
    callback(m_relay.m_rosters.value(serverId));
    VoiceRelay* relay = &m_relay;
    std::weak_ptr<bool> alive = m_relay.m_alive;
    // Unsubscribing after the relay is destroyed does nothing.
    return Subscription([relay, alive, token] {
        if (alive.lock())
            relay->m_rosterWatchers.erase(token);
    });
}

void RelayBackend::setVoicePresence(QString serverId, std::optional<VoicePeer> self) {
    // While this backend's user has vanished, presence changes are ignored.
    if (m_relay.m_vanished.contains(m_userId))
        return;
    QList<VoicePeer>& roster = m_relay.m_rosters[serverId];
    const QString userId = m_userId;
    auto it = std::find_if(roster.begin(), roster.end(),
                           [&](const VoicePeer& peer) { return peer.userId == userId; });
    // A present self replaces the user's entry or appends one. std::nullopt removes the entry if
    // there is one. Watchers are told in every case, even when nothing changed.
    if (self && it != roster.end())
        *it = *self;
    else if (self)
        roster.append(*self);
    else if (it != roster.end())
        roster.erase(it);
    const QList<VoicePeer> now = roster;
    for (auto& [token, watcher] : m_relay.m_rosterWatchers) {
        if (watcher.first == serverId)
            watcher.second(now);
    }
}

Subscription RelayBackend::watchVoiceCommands(std::function<void(const VoiceCommand&)> callback) {
    const quint64 token = ++m_relay.m_next;
    m_relay.m_commandWatchers[token] = {m_userId, std::move(callback)};
    VoiceRelay* relay = &m_relay;
    std::weak_ptr<bool> alive = m_relay.m_alive;
    return Subscription([relay, alive, token] {
        if (alive.lock())
            relay->m_commandWatchers.erase(token);
    });
}

Subscription RelayBackend::watchServerMute(QString serverId, std::function<void(bool)> callback) {
    const quint64 token = ++m_relay.m_next;
    // The state is read now and delivered on the next turn. If setServerMute runs before then, the
    // watcher hears the old state first and then the new one.
    const bool muted = m_relay.m_mutes.value(serverId).contains(m_userId);
    m_relay.m_muteWatchers[token] = {serverId, m_userId, callback};
    later(m_relay.m_alive, [relay = &m_relay, token, muted] {
        if (auto it = relay->m_muteWatchers.find(token); it != relay->m_muteWatchers.end())
            it->second.callback(muted);
    });
    VoiceRelay* relay = &m_relay;
    std::weak_ptr<bool> alive = m_relay.m_alive;
    return Subscription([relay, alive, token] {
        if (alive.lock())
            relay->m_muteWatchers.erase(token);
    });
}

VoiceSession RelayBackend::joinVoice(QString channelId, VoiceSelf self, VoiceHandlers handlers) {
    const quint64 token = ++m_relay.m_next;
    // The token tells this join apart from another join by the same id, so leave removes only this
    // entry.
    m_relay.m_rooms[channelId].push_back({token, self.id, self.name, std::move(handlers)});
    // Everyone in the room, the newcomer included, gets a fresh peer list on the next turn.
    m_relay.announce(channelId);
    VoiceRelay* relay = &m_relay;
    std::weak_ptr<bool> alive = m_relay.m_alive;
    const QString selfId = self.id;
    auto send = [relay, alive, channelId, selfId](const QString& toId, const VoiceSignal& signal) {
        // Sending after the relay is gone does nothing. Otherwise the signal takes the same path
        // as a test's deliver().
        if (alive.lock())
            relay->deliver(channelId, selfId, toId, signal);
    };
    auto leave = [relay, alive, channelId, token, selfId] {
        // A vanished person's leave is not heard: their entry stays until forget().
        if (!alive.lock() || relay->m_vanished.contains(selfId))
            return;
        auto& members = relay->m_rooms[channelId];
        members.erase(std::remove_if(members.begin(), members.end(),
                                     [&](const VoiceRelay::Member& member) { return member.token == token; }),
                      members.end());
        relay->announce(channelId);
    };
    return VoiceSession(send, leave);
}

} // namespace tavrel::testing
