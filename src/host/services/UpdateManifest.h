#pragma once

#include "UpdateInfo.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tavrel {

// The update manifest: a JSON document with "version", "notes", "pub_date" and "platforms", where
// each platform target ("linux-x86_64", "windows-x86_64", …) names its package "url" and "signature".
class UpdateManifest {
public:
    // The update for this platform when the manifest offers a version newer than currentVersion,
    // else nothing. Throws HostServiceError when the document is not such a manifest.
    static std::optional<UpdateInfo> newerUpdate(const QByteArray& json, const QString& currentVersion,
                                                 const QString& platform = currentPlatform());

    // "<os>-<cpu>" of the running program, e.g. "linux-x86_64".
    static QString currentPlatform();

    // Numeric comparison of dotted versions ("0.10.0" is newer than "0.9.2"; a leading "v" is
    // ignored; "1.0.0-beta" is older than "1.0.0"). Negative, zero or positive like strcmp;
    // nothing when either is not a version.
    static std::optional<int> compareVersions(const QString& left, const QString& right);
};

} // namespace tavrel
