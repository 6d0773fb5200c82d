/*
 * Builds the preview backend and holds the parts every feature file shares. These are the document
 * store and media store opened on the data directory, the in-memory listener registries, and
 * helpers that turn accounts into profile cards and role lists. Each on… or watch… method adds a
 * callback to one registry, under an id from the shared counter. It returns a Subscription whose
 * cancellation removes that id again. notifyServer and notifyMessage are the sending side, called
 * by operations once a change has been stored.
 */
#include "PreviewBackend.h"

#include "MediaStore.h"
#include "PreviewChecks.h"
#include "PreviewStore.h"

#include <algorithm>

namespace tavrel::preview {

using namespace checks;

// m_dataDirectory is declared before m_store and m_media, so it is already set when they are built
// from it.
PreviewBackend::PreviewBackend(QString dataDirectory, Clock& clock)
    : m_dataDirectory(std::move(dataDirectory)), m_clock(clock),
      m_store(std::make_unique<PreviewStore>(m_dataDirectory, clock)),
      m_media(std::make_unique<MediaStore>(m_dataDirectory)), m_listeners(std::make_shared<Listeners>()) {
    // Member names then sort without regard to case and with numbers compared by value, so "item
    // 9" comes before "Item 10".
    m_collator.setCaseSensitivity(Qt::CaseInsensitive);
    m_collator.setNumericMode(true);
}

PreviewBackend::~PreviewBackend() = default;

// --- listeners -------------------------------------------------------------------------------

Subscription PreviewBackend::subscription(std::function<void(Listeners&)> removal) {
    // Only a weak pointer is captured. A Subscription cancelled after the backend is gone
    // therefore does nothing instead of touching freed registries.
    std::weak_ptr<Listeners> weak = m_listeners;
    return Subscription([weak, removal = std::move(removal)] {
        if (auto listeners = weak.lock())
            removal(*listeners);
    });
}

Subscription PreviewBackend::onAuthChange(std::function<void(const std::optional<Profile>&)> callback) {
    // Ids come from one counter shared by every registry, starting at 1, so no two listeners of
    // any kind get the same id.
    const quint64 id = m_listeners->auth.add(m_listeners->nextId++, std::move(callback));
    return subscription([id](Listeners& l) { l.auth.remove(id); });
}

Subscription PreviewBackend::onServerActivity(QString serverId, std::function<void()> callback) {
    const quint64 id =
        m_listeners->serverActivity.at(serverId).add(m_listeners->nextId++, std::move(callback));
    // The removal captures the server id too, because keyed registries hold their listeners per
    // key.
    return subscription([id, serverId](Listeners& l) { l.serverActivity.remove(serverId, id); });
}

Subscription PreviewBackend::onMessages(QString channelId,
                                        std::function<void(const MessageChange&)> callback) {
    const quint64 id = m_listeners->messages.at(channelId).add(m_listeners->nextId++, std::move(callback));
    return subscription([id, channelId](Listeners& l) { l.messages.remove(channelId, id); });
}

Subscription PreviewBackend::watchMentions(std::function<void()> callback) {
    const quint64 id = m_listeners->mentions.add(m_listeners->nextId++, std::move(callback));
    return subscription([id](Listeners& l) { l.mentions.remove(id); });
}

Subscription PreviewBackend::watchVoiceCommands(std::function<void(const VoiceCommand&)> callback) {
    const quint64 id = m_listeners->voiceCommands.add(m_listeners->nextId++, std::move(callback));
    return subscription([id](Listeners& l) { l.voiceCommands.remove(id); });
}

void PreviewBackend::notifyServer(const QString& serverId) {
    m_listeners->serverActivity.notify(serverId);
}

void PreviewBackend::notifyMessage(const QString& channelId, const MessageChange& change) {
    m_listeners->messages.notify(channelId, change);
}

// --- helpers the operations share ------------------------------------------------------------

PublicProfile PreviewBackend::cardFor(const Profile& profile) {
    return PublicProfile{profile.id, profile.displayName, profile.avatarUrl};
}

PublicProfile PreviewBackend::cardOf(const PreviewDocument& doc, const QString& userId,
                                     const QString& fallbackName) const {
    const int account = findAccount(doc, userId);
    // A missing account gives a card with the requested id, the fallback name and no avatar.
    if (account < 0)
        return PublicProfile{userId, fallbackName, std::nullopt};
    return cardFor(doc.users.at(account).profile);
}

QList<ServerRole> PreviewBackend::rolesHeld(const PreviewDocument& doc, const QString& serverId,
                                            const QString& userId) const {
    QList<ServerRole> held;
    for (const ServerRole& role : doc.roles) {
        if (role.serverId != serverId)
            continue;
        // Each of the server's roles is tested against every assignment, matching on both user id
        // and role id.
        const bool assigned =
            std::any_of(doc.memberRoles.begin(), doc.memberRoles.end(),
                        [&](const RoleAssignment& a) { return a.userId == userId && a.roleId == role.id; });
        if (assigned)
            held.append(role);
    }
    // The highest position comes first, and roles with equal positions keep document order.
    std::stable_sort(held.begin(), held.end(),
                     [](const ServerRole& a, const ServerRole& b) { return a.position > b.position; });
    return held;
}

} // namespace tavrel::preview
