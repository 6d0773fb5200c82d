#pragma once

// An in-process carrier for voice, for engine tests: the voice rooms, roster, server mutes and
// moderator commands that a hosted service keeps, shared by several backends (one per person) in
// one test process. Like a network, it delivers on the event loop, in the order things were sent;
// it never looks inside a signal. A test may also send a payload in someone's name, to see what an
// engine does with it.

#include "RefusingBackend.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace tavrel::testing {

class VoiceRelay {
public:
    // Delivers a payload to `toId` in `channelId`'s room as if `fromId` had sent it.
    void deliver(const QString& channelId, const QString& fromId, const QString& toId,
                 const VoiceSignal& payload);
    // Every signal that passed between participants, in order: (from, to, payload).
    struct Sent {
        QString from;
        QString to;
        VoiceSignal payload;
    };
    const QList<Sent>& sent() const { return m_sent; }

    QList<VoicePeer> roster(const QString& serverId) const { return m_rosters.value(serverId); }
    void setServerMute(const QString& serverId, const QString& userId, bool muted);
    void command(const QString& userId, const VoiceCommand& command);
    // The ids in a room now.
    QStringList room(const QString& channelId) const;
    // The person is gone without a word (their program died, their network went): nothing they send
    // arrives, nothing reaches them, and their leaving is not heard; the rooms and the roster still
    // list them until forget().
    void vanish(const QString& userId);
    // The carrier notices that a vanished person is gone: their entries go and everyone is told.
    void forget(const QString& userId);

private:
    friend class RelayBackend;
    struct Member {
        quint64 token;
        QString id;
        QString name;
        VoiceHandlers handlers;
    };

    void announce(const QString& channelId);
    quint64 m_next = 0;
    std::map<QString, std::vector<Member>> m_rooms;
    QList<Sent> m_sent;
    QHash<QString, QList<VoicePeer>> m_rosters;
    std::map<quint64, std::pair<QString, std::function<void(const QList<VoicePeer>&)>>> m_rosterWatchers;
    QHash<QString, QSet<QString>> m_mutes;
    QSet<QString> m_vanished;
    struct MuteWatcher {
        QString serverId;
        QString userId;
        std::function<void(bool)> callback;
    };
    std::map<quint64, MuteWatcher> m_muteWatchers;
    std::map<quint64, std::pair<QString, std::function<void(const VoiceCommand&)>>> m_commandWatchers;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// One person's backend on the relay: the voice operations work, everything else is refused.
class RelayBackend : public RefusingBackend {
public:
    RelayBackend(VoiceRelay& relay, QString userId)
        : RefusingBackend(BackendMode::Supabase), m_relay(relay), m_userId(std::move(userId)) {}

    QCoro::Task<QStringList> listVoiceMutes(QString serverId) override;
    QCoro::Task<void> serverMute(QString serverId, QString userId, bool muted) override;
    QCoro::Task<void> voiceCommand(QString serverId, QString userId, VoiceCommand command) override;
    Subscription watchVoiceRoster(QString serverId,
                                  std::function<void(const QList<VoicePeer>&)> callback) override;
    void setVoicePresence(QString serverId, std::optional<VoicePeer> self) override;
    Subscription watchVoiceCommands(std::function<void(const VoiceCommand&)> callback) override;
    Subscription watchServerMute(QString serverId, std::function<void(bool)> callback) override;
    VoiceSession joinVoice(QString channelId, VoiceSelf self, VoiceHandlers handlers) override;

private:
    VoiceRelay& m_relay;
    QString m_userId;
};

} // namespace tavrel::testing
