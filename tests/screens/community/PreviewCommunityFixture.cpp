// The community fixture on the preview backend: each fixture has a data folder of its own, and what
// the backend stored is read from the document it keeps there.

#include "CommunityFixture.h"

#include "KeyValueStore.h"
#include "PreviewBackend.h"
#include "PreviewStore.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUuid>

namespace tavrel::test {

// Each CommunityFixture for the preview backend owns a QTemporaryDir, and PreviewBackend is opened
// on that folder. Place reads and writes the backend's whole JSON document in the KeyValueStore
// file there, under PreviewStore's documentKey. Through it the fixture checks stored feedback and
// bans, and it sets a profile's isPlatformAdmin flag directly. Edits to the document are made
// between close() and open(), so the backend starts again on the changed data. hosted() is false
// on this backend.
struct CommunityFixture::Place {
    QTemporaryDir dir;

    // A missing key gives an empty string, which parses to an empty object, so later lookups just
    // find nothing.
    QJsonObject document() const {
        KeyValueStore store(QDir(dir.path()).filePath(KeyValueStore::fileName()));
        return QJsonDocument::fromJson(
                   store.get(preview::PreviewStore::documentKey()).value_or(QString()).toUtf8())
            .object();
    }
    void setDocument(const QJsonObject& document) const {
        KeyValueStore store(QDir(dir.path()).filePath(KeyValueStore::fileName()));
        store.set(preview::PreviewStore::documentKey(), QString::fromUtf8(QJsonDocument(document).toJson()));
    }
    // Returns the first profile whose displayName matches, or an empty object, which storedBan
    // takes as no such account.
    QJsonObject profile(const QString& name) const {
        for (const QJsonValue& user : document().value(QLatin1String("users")).toArray()) {
            const QJsonObject profile = user.toObject().value(QLatin1String("profile")).toObject();
            if (profile.value(QLatin1String("displayName")).toString() == name)
                return profile;
        }
        return {};
    }
    void setModerator(const QString& name, bool moderator) const {
        QJsonObject stored = document();
        QJsonArray users = stored.value(QLatin1String("users")).toArray();
        // Every user with that display name is changed, not just the first.
        for (qsizetype i = 0; i < users.size(); ++i) {
            QJsonObject user = users.at(i).toObject();
            QJsonObject profile = user.value(QLatin1String("profile")).toObject();
            if (profile.value(QLatin1String("displayName")).toString() == name) {
                profile.insert(QStringLiteral("isPlatformAdmin"), moderator);
                user.insert(QStringLiteral("profile"), profile);
                // QJsonArray and QJsonObject hand out copies, so the profile and then the user
                // must be written back before the document is saved.
                users.replace(i, user);
            }
        }
        stored.insert(QStringLiteral("users"), users);
        setDocument(stored);
    }
};

// The tag is the first 12 hex digits of a fresh UUID written without braces or dashes.
CommunityFixture::CommunityFixture()
    : m_tag(QUuid::createUuid().toString(QUuid::Id128).left(12)), m_place(std::make_unique<Place>()) {
    open();
}

CommunityFixture::~CommunityFixture() {
    close();
}

bool CommunityFixture::hosted() {
    return false;
}

std::unique_ptr<Backend> CommunityFixture::openBackend() {
    return std::make_unique<preview::PreviewBackend>(m_place->dir.path());
}

// The flag is changed in the stored document while no client has it open; the client then starts
// again on the changed data.
void CommunityFixture::makeModerator(const QString& name) {
    close();
    m_place->setModerator(name, true);
    open();
    signIn(name);
}

// Unlike makeModerator, this reopens without signing anyone in.
void CommunityFixture::demote(const QString& name) {
    close();
    m_place->setModerator(name, false);
    open();
}

CommunityFixture::StoredFeedback CommunityFixture::storedFeedback(const QString& id) const {
    for (const QJsonValue& value : m_place->document().value(QLatin1String("feedback")).toArray()) {
        const QJsonObject item = value.toObject();
        if (item.value(QLatin1String("id")).toString() != id)
            continue;
        // Only a string counts as a merge target; null or a missing key gives nullopt.
        const QJsonValue merged = item.value(QLatin1String("mergedIntoId"));
        return {item.value(QLatin1String("status")).toString(),
                merged.isString() ? std::optional<QString>(merged.toString()) : std::nullopt};
    }
    throw std::runtime_error("no such feedback entry");
}

CommunityFixture::StoredBan CommunityFixture::storedBan(const QString& name) const {
    const QJsonObject profile = m_place->profile(name);
    if (profile.isEmpty())
        throw std::runtime_error("no such account");
    const QJsonValue bannedAt = profile.value(QLatin1String("bannedAt"));
    // Banned means bannedAt is a non-empty string; the reason is read either way and is empty when
    // absent.
    return {bannedAt.isString() && !bannedAt.toString().isEmpty(),
            profile.value(QLatin1String("banReason")).toString()};
}

} // namespace tavrel::test
