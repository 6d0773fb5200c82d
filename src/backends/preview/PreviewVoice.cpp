// Voice mutes, moderator commands, the voice roster and the voice room of the preview backend.

#include "PreviewBackend.h"

#include "PreviewChecks.h"
#include "PreviewStore.h"

#include <algorithm>

namespace tavrel::preview {

using namespace checks;

// read() lets a document that must be parsed again be parsed on the store's worker thread, so this
// caller waits without blocking.
QCoro::Task<QStringList> PreviewBackend::listVoiceMutes(QString serverId) {
    const auto doc = co_await m_store->read();
    QStringList muted;
    for (const VoiceMuteEntry& mute : doc->voiceMutes) {
        if (mute.serverId == serverId)
            muted.append(mute.userId);
    }
    co_return muted;
}

QCoro::Task<void> PreviewBackend::serverMute(QString serverId, QString userId, bool muted) {
    // The step does not wait, so the store holds the write lock from load to save. If
    // requireAccount or requireVoiceManager throws, the co_await rethrows, nothing is saved and
    // the notifications below never run.
    co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        requireVoiceManager(doc, serverId, caller.id);
        // Removing any existing entry first keeps at most one entry per server and user. Muting
        // twice therefore does not duplicate it, and unmuting clears it.
        doc.voiceMutes.removeIf(
            [&](const VoiceMuteEntry& m) { return m.serverId == serverId && m.userId == userId; });
        if (muted)
            doc.voiceMutes.append(VoiceMuteEntry{serverId, userId});
    });
    // Listeners hear of the mute only after the change has been saved.
    m_listeners->serverMutes.notify(serverId, userId, muted);
    notifyServer(serverId);
}

QCoro::Task<void> PreviewBackend::voiceCommand(QString serverId, QString userId, VoiceCommand command) {
    const auto doc = co_await m_store->read();
    // The permission checks still run, so a refused caller gets an error even though the command
    // itself would be dropped.
    const PreviewAccount caller = requireAccount(*doc);
    requireVoiceManager(*doc, serverId, caller.id);
    // Only this client's own person has a running client in preview; commands of other kinds are
    // dropped as every receiver drops them.
    const bool known =
        command.action == QLatin1String("move") || command.action == QLatin1String("disconnect");
    if (userId == caller.id && known)
        m_listeners->voiceCommands.notify(command);
    co_return;
}

Subscription PreviewBackend::watchVoiceRoster(QString serverId,
                                              std::function<void(const QList<VoicePeer>&)> callback) {
    // operator[] creates an empty roster for an unseen server, so watching before any presence is
    // set starts with an empty list.
    VoiceRoster& roster = m_listeners->rosters[serverId];
    const quint64 id = roster.listeners.add(m_listeners->nextId++, callback);
    Subscription registration =
        subscription([id, serverId](Listeners& l) { l.rosters[serverId].listeners.remove(id); });
    // The callback gets the current entries immediately after registration.
    callback(roster.entries);
    return registration;
}

void PreviewBackend::setVoicePresence(QString serverId, std::optional<VoicePeer> self) {
    VoiceRoster& roster = m_listeners->rosters[serverId];
    if (self) {
        // selfId remembers who this client is in the roster, so a later call with no peer knows
        // which entry to remove.
        roster.selfId = self->userId;
        auto it = std::find_if(roster.entries.begin(), roster.entries.end(),
                               [&](const VoicePeer& p) { return p.userId == self->userId; });
        if (it != roster.entries.end())
            *it = *self;
        else
            roster.entries.append(*self);
    } else if (roster.selfId) {
        // selfId is not cleared here. With no selfId, nothing is removed, but listeners are still
        // notified.
        roster.entries.removeIf([&](const VoicePeer& p) { return p.userId == *roster.selfId; });
    }
    // Listeners get a copy, so the list they receive stays fixed even if a listener changes the
    // roster.
    const QList<VoicePeer> entries = roster.entries;
    roster.listeners.notify(entries);
}

Subscription PreviewBackend::watchServerMute(QString serverId, std::function<void(bool)> callback) {
    std::optional<QString> accountId;
    bool muted = false;
    try {
        const auto doc = m_store->load();
        // accountId is set only when the session user is an existing account. When signed out it
        // stays empty and the filter below never passes anything.
        if (doc->sessionUserId && findAccount(*doc, *doc->sessionUserId) >= 0)
            accountId = doc->sessionUserId;
        muted = accountId &&
                std::any_of(doc->voiceMutes.begin(), doc->voiceMutes.end(), [&](const VoiceMuteEntry& m) {
                    return m.serverId == serverId && m.userId == *accountId;
                });
    } catch (const std::exception&) {
        // Registering never fails; an unreadable store reads as not muted.
    }
    // The filter captures the account at registration, so a later sign-in or sign-out does not
    // change what this subscription hears.
    const quint64 id = m_listeners->serverMutes.add(
        m_listeners->nextId++, [serverId, accountId, callback](const QString& mutedServer,
                                                               const QString& mutedAccount, const bool& on) {
            if (accountId && mutedServer == serverId && mutedAccount == *accountId)
                callback(on);
        });
    Subscription registration = subscription([id](Listeners& l) { l.serverMutes.remove(id); });
    // The callback gets the initial state immediately after registration.
    callback(muted);
    return registration;
}

VoiceSession PreviewBackend::joinVoice(QString channelId, VoiceSelf self, VoiceHandlers handlers) {
    Q_UNUSED(channelId);
    Q_UNUSED(self);
    // Nobody else has a running client in preview, so the room is always empty and carries nothing.
    if (handlers.onPeers)
        handlers.onPeers({});
    return VoiceSession([](const QString&, const VoiceSignal&) {}, [] {});
}

} // namespace tavrel::preview
