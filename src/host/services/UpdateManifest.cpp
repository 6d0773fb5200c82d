/*
 * Reads an update manifest and decides whether it offers something newer than the running version
 * for one platform. A version is parsed into dotted numbers plus optional dot-separated
 * pre-release identifiers, and any build metadata after "+" is dropped. compareVersions orders two
 * versions by their numbers, then by pre-release. newerUpdate parses the JSON and checks the
 * required fields. It returns an UpdateInfo only for a strictly newer version that has an http(s)
 * package for the platform, and throws HostServiceError on malformed input.
 */
#include "UpdateManifest.h"

#include "HostServiceError.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>
#include <QSysInfo>

namespace tavrel {

namespace {

// numbers is the dotted core ("1.10.2" gives 1, 10, 2); preRelease is empty for a release.
struct Version {
    QList<qulonglong> numbers;
    QStringList preRelease;
};

std::optional<Version> parseVersion(QString text) {
    text = text.trimmed();
    if (text.startsWith(QLatin1Char('v')) || text.startsWith(QLatin1Char('V')))
        text.remove(0, 1);
    // Build metadata such as "+abc" must match the pattern but is never captured, so it has no
    // effect on the order.
    static const QRegularExpression shape(
        QStringLiteral(R"(^(\d+(?:\.\d+)*)(?:-([0-9A-Za-z.-]+))?(?:\+[0-9A-Za-z.-]+)?$)"));
    const auto match = shape.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    Version version;
    for (const QString& part : match.captured(1).split(QLatin1Char('.'))) {
        bool ok = false;
        version.numbers.append(part.toULongLong(&ok));
        // The pattern lets only digits reach here, so this fails only when a part overflows 64
        // bits, and then the whole text is not a version.
        if (!ok)
            return std::nullopt;
    }
    if (match.hasCaptured(2))
        version.preRelease = match.captured(2).split(QLatin1Char('.'));
    return version;
}

// Numeric identifiers compare by value ("2" before "11"), a numeric one comes before any
// alphanumeric one, and two alphanumeric ones compare with QString::compare.
int compareIdentifiers(const QString& left, const QString& right) {
    bool leftNumeric = false;
    bool rightNumeric = false;
    const qulonglong l = left.toULongLong(&leftNumeric);
    const qulonglong r = right.toULongLong(&rightNumeric);
    if (leftNumeric && rightNumeric)
        return l < r ? -1 : (l > r ? 1 : 0);
    if (leftNumeric != rightNumeric)
        return leftNumeric ? -1 : 1;
    return QString::compare(left, right);
}

QString requiredText(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    // A missing key, a non-string value and blank text are all treated as absent.
    if (!value.isString() || value.toString().trimmed().isEmpty())
        throw HostServiceError(QStringLiteral("the update manifest has no \"%1\"").arg(key));
    return value.toString();
}

} // namespace

std::optional<int> UpdateManifest::compareVersions(const QString& left, const QString& right) {
    const auto l = parseVersion(left);
    const auto r = parseVersion(right);
    if (!l || !r)
        return std::nullopt;
    const qsizetype count = std::max(l->numbers.size(), r->numbers.size());
    for (qsizetype i = 0; i < count; ++i) {
        // A missing part counts as zero, so "1.2" and "1.2.0" compare equal.
        const qulonglong a = i < l->numbers.size() ? l->numbers[i] : 0;
        const qulonglong b = i < r->numbers.size() ? r->numbers[i] : 0;
        if (a != b)
            return a < b ? -1 : 1;
    }
    // A pre-release comes before its release.
    if (l->preRelease.isEmpty() != r->preRelease.isEmpty())
        return l->preRelease.isEmpty() ? 1 : -1;
    // When all shared identifiers are equal, the longer list is newer: "1.0.0-beta" comes before
    // "1.0.0-beta.1".
    const qsizetype parts = std::min(l->preRelease.size(), r->preRelease.size());
    for (qsizetype i = 0; i < parts; ++i) {
        if (const int c = compareIdentifiers(l->preRelease[i], r->preRelease[i]); c != 0)
            return c < 0 ? -1 : 1;
    }
    if (l->preRelease.size() != r->preRelease.size())
        return l->preRelease.size() < r->preRelease.size() ? -1 : 1;
    return 0;
}

QString UpdateManifest::currentPlatform() {
    QString os = QSysInfo::kernelType();
    // Windows on an x86_64 processor thus gives "windows-x86_64".
    if (os == QStringLiteral("winnt"))
        os = QStringLiteral("windows");
    QString cpu = QSysInfo::currentCpuArchitecture();
    if (cpu == QStringLiteral("arm64"))
        cpu = QStringLiteral("aarch64");
    else if (cpu == QStringLiteral("i386"))
        cpu = QStringLiteral("i686");
    return os + QLatin1Char('-') + cpu;
}

std::optional<UpdateInfo> UpdateManifest::newerUpdate(const QByteArray& json, const QString& currentVersion,
                                                      const QString& platform) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (!document.isObject())
        throw HostServiceError(
            QStringLiteral("the update manifest is not a JSON object: %1").arg(parseError.errorString()));
    const QJsonObject manifest = document.object();
    const QString version = requiredText(manifest, QStringLiteral("version"));
    const auto order = compareVersions(version, currentVersion);
    if (!order)
        throw HostServiceError(
            QStringLiteral("the update manifest's version \"%1\" is not a version").arg(version));
    // A manifest version equal to or older than the current one offers nothing.
    if (*order <= 0)
        return std::nullopt;

    const QJsonObject target =
        manifest.value(QStringLiteral("platforms")).toObject().value(platform).toObject();
    if (target.isEmpty())
        return std::nullopt; // a newer version, but nothing this platform could install
    const QUrl url(requiredText(target, QStringLiteral("url")), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QStringLiteral("https") && scheme != QStringLiteral("http")))
        throw HostServiceError(QStringLiteral("the update package address is not an http(s) address"));

    UpdateInfo update;
    update.currentVersion = currentVersion;
    update.version = version;
    // pub_date and notes are optional; a missing or non-string value gives an empty string.
    update.date = manifest.value(QStringLiteral("pub_date")).toString();
    update.notes = manifest.value(QStringLiteral("notes")).toString();
    update.packageUrl = url;
    update.signature = requiredText(target, QStringLiteral("signature"));
    update.rawManifest = manifest;
    return update;
}

} // namespace tavrel
