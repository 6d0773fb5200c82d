#pragma once

#include <QJsonObject>
#include <QString>
#include <QUrl>

namespace tavrel {

// An update the update service offers: the running version, the offered one and what the manifest
// says about it, with the package of this platform.
struct UpdateInfo {
    QString currentVersion;
    QString version;
    QString date;
    QString notes;
    QUrl packageUrl;
    QString signature; // the package's minisign signature, as the manifest carries it
    QJsonObject rawManifest;
};

} // namespace tavrel
