#pragma once

// The voice roster of one server as one person sees it: the presence channel "roster:{server id}"
// keyed by the person's id, the listeners of the roster and the person's own entry, announced
// again after every (re)join. Made once and kept for the rest of the run.

#include "ListenerRegistry.h"
#include "RealtimeChannel.h"
#include "Records.h"

#include <memory>

namespace tavrel::hosted {

struct RosterState {
    std::unique_ptr<RealtimeChannel> channel;
    ListenerRegistry<QList<VoicePeer>> listeners;
    std::optional<VoicePeer> own;

    // The own entry as published; withdrawn when there is none.
    void announce();
    // The roster as the presence state holds it: each person's first entry, filed under their own id.
    QList<VoicePeer> roster() const;
    void publish();
};

QJsonObject voicePeerJson(const VoicePeer& peer);

} // namespace tavrel::hosted
