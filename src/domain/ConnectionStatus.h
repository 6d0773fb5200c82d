#pragma once

// What a backend that works over a connection tells the person besides its answers: whether live
// updates still arrive, and notices to show once (for example that the session cannot be kept on
// this computer). The preview backend has neither; the screens ask with a dynamic_cast.

#include "Subscription.h"

#include <QString>

#include <functional>

namespace tavrel {

class ConnectionStatus {
public:
    virtual ~ConnectionStatus() = default;

    // Called with true when live updates stop arriving (the realtime connection dropped or cannot be
    // made) and with false when they arrive again; at once with true when they are lost already.
    virtual Subscription watchLiveUpdatesLost(std::function<void(bool lost)> callback) = 0;
    // Called with each notice; a notice given before anyone listened reaches the first listener.
    virtual Subscription watchNotices(std::function<void(const QString& notice)> callback) = 0;
};

} // namespace tavrel
