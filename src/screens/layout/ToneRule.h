#pragma once

// When the join and leave tones play. The rule keeps who was in which voice channel at the last
// roster and compares each new roster with it: someone newly in a channel (or in another one) is a
// join, someone no longer in their channel (or in another one) is a leave, so a move plays both.
// The signed-in person's own changes stay silent, and so does everything until the roster has
// settled for 800 ms after a server was opened: people already in voice make no sound.

#include "Records.h"
#include "Subscription.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tavrel {

class Timers;

class ToneRule {
public:
    static constexpr int settleMs = 800;
    static QString joinTone() { return QStringLiteral("join"); }
    static QString leaveTone() { return QStringLiteral("leave"); }

    // `play` receives "join" or "leave" once per change.
    ToneRule(Timers& timers, std::function<void(const QString&)> play);

    // A server was opened (or another one): forget the last roster and wait for it to settle.
    void restart();
    // The signed-in person (empty when nobody is signed in); the current roster is looked at again.
    QStringList setSelf(const QString& userId);
    // A new roster of the open server. Gives the tones it played, in order.
    QStringList apply(const QList<VoicePeer>& roster);

    bool settled() const { return m_settled; }

private:
    using Places = QHash<QString, QString>; // user id -> voice channel id

    QStringList compare(const Places& before, const Places& after) const;

    Timers& m_timers;
    std::function<void(const QString&)> m_play;
    QString m_selfId;
    QList<VoicePeer> m_roster;
    std::optional<Places> m_places;
    bool m_settled = false;
    Subscription m_settling;
};

} // namespace tavrel
