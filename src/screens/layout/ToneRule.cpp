/*
 * Turns consecutive voice rosters into join and leave tones by comparing maps from user id to
 * channel id. restart clears the last map and arms the settle timer. apply stays silent until that
 * timer has fired, a previous map exists and someone is signed in.
 */
#include "ToneRule.h"

#include "Timers.h"

namespace tavrel {

ToneRule::ToneRule(Timers& timers, std::function<void(const QString&)> play)
    : m_timers(timers), m_play(std::move(play)) {}

void ToneRule::restart() {
    m_places.reset();
    m_roster.clear();
    m_settled = false;
    m_settling = m_timers.after(settleMs, [this] { m_settled = true; });
}

QStringList ToneRule::setSelf(const QString& userId) {
    m_selfId = userId;
    // m_places was built from this same roster, so the comparison finds no change and no tone
    // plays here.
    return apply(m_roster);
}

QStringList ToneRule::apply(const QList<VoicePeer>& roster) {
    m_roster = roster;
    Places places;
    for (const VoicePeer& peer : roster)
        places.insert(peer.userId, peer.channelId);
    // The new map is stored before the early return, so a silent roster still becomes the base for
    // the next comparison.
    const std::optional<Places> before = std::exchange(m_places, std::move(places));
    if (!m_settled || !before || m_selfId.isEmpty())
        return {};
    const QStringList tones = compare(*before, *m_places);
    for (const QString& tone : tones)
        m_play(tone);
    return tones;
}

QStringList ToneRule::compare(const Places& before, const Places& after) const {
    const auto movedFrom = [this](const Places& from, const Places& to, const QString& tone) {
        QStringList tones;
        for (auto it = from.constBegin(); it != from.constEnd(); ++it) {
            // Example: before {a: v1}, after {a: v2}. The first pass finds a in a different
            // channel (join), and the second pass finds the same (leave), so the result is join
            // then leave.
            if (it.key() != m_selfId && (!to.contains(it.key()) || to.value(it.key()) != it.value()))
                tones.append(tone);
        }
        return tones;
    };
    return movedFrom(after, before, joinTone()) + movedFrom(before, after, leaveTone());
}

} // namespace tavrel
