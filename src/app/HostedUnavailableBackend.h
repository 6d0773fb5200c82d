#pragma once

// The backend of a build configured for the hosted service while this version has no hosted
// backend yet: every operation refuses with one clear sentence instead of pretending to work.

#include "RefusingBackend.h"

namespace tavrel {

class HostedUnavailableBackend : public RefusingBackend {
public:
    HostedUnavailableBackend() : RefusingBackend(BackendMode::Supabase) {}

    static QString refusal() {
        return QStringLiteral(
            "This build is set up for the hosted service, which this version cannot reach yet. "
            "Build it without the SUPABASE settings to use the preview on this computer.");
    }
    QString refusalFor(const QString&) const override { return refusal(); }
};

} // namespace tavrel
