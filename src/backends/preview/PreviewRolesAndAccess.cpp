// Roles and access rules of the preview backend.

#include "PreviewBackend.h"

#include "Identifiers.h"
#include "PreviewChecks.h"
#include "PreviewStore.h"
#include "Rules.h"

#include <algorithm>

namespace tavrel::preview {

using namespace checks;

namespace {

// Whether a rule is for one of the server's own channels or categories.
bool ruleInServer(const PreviewDocument& doc, const std::optional<QString>& channelId,
                  const std::optional<QString>& categoryId, const QString& serverId) {
    // Either link alone is enough. For example, a rule whose channel belongs to another server but
    // whose category belongs to serverId counts as in the server. A missing or unknown channel and
    // category give false.
    if (channelId) {
        const int channel = findChannel(doc, *channelId);
        if (channel >= 0 && doc.channels.at(channel).serverId == serverId)
            return true;
    }
    if (categoryId) {
        const int category = findCategory(doc, *categoryId);
        if (category >= 0 && doc.categories.at(category).serverId == serverId)
            return true;
    }
    return false;
}

} // namespace

// --- roles -----------------------------------------------------------------------------------

QCoro::Task<QList<ServerRole>> PreviewBackend::listRoles(QString serverId) {
    const auto doc = co_await m_store->read();
    const PreviewAccount caller = requireAccount(*doc);
    // Any member may list roles, whereas reading access rules is limited to the owner.
    requireMember(*doc, serverId, caller.id);
    QList<ServerRole> roles;
    for (const ServerRole& role : doc->roles) {
        if (role.serverId == serverId)
            roles.append(role);
    }
    // Highest position first; the stable sort keeps document order among equal positions.
    std::stable_sort(roles.begin(), roles.end(),
                     [](const ServerRole& a, const ServerRole& b) { return a.position > b.position; });
    co_return roles;
}

QCoro::Task<ServerRole> PreviewBackend::createRole(QString serverId, RoleDraft draft) {
    // The name is normalised before the change, so a rejected name throws before the document is
    // touched.
    const QString normalized = normalizeRoleName(draft.name);
    const ServerRole role = co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        requireOwner(doc, serverId, caller.id);
        // Starting at 0 means the first role of a server is placed at nextAfter(0).
        int highest = 0;
        for (const ServerRole& r : doc.roles) {
            if (r.serverId == serverId)
                highest = std::max(highest, r.position);
        }
        ServerRole role;
        role.id = newId();
        role.serverId = serverId;
        role.name = normalized;
        role.color = draft.color;
        role.position = nextAfter(highest);
        // canManageVoice is copied as given. An unset canManageChannels becomes false, and an
        // unset allowMention becomes true.
        role.canManageVoice = draft.canManageVoice;
        role.canManageChannels = draft.canManageChannels.value_or(false);
        role.allowMention = draft.allowMention.value_or(true);
        doc.roles.append(role);
        return role;
    });
    // Runs only after the change returns the new role; if the change throws, listeners are not
    // told.
    notifyServer(serverId);
    co_return role;
}

QCoro::Task<void> PreviewBackend::updateRole(QString roleId, RoleUpdate update) {
    co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        const int index = requireRole(doc, roleId);
        requireOwner(doc, doc.roles.at(index).serverId, caller.id);
        // Only the three flags present in the update change. Name, colour and position stay as
        // they are.
        ServerRole& role = doc.roles[index];
        if (update.canManageVoice)
            role.canManageVoice = *update.canManageVoice;
        if (update.canManageChannels)
            role.canManageChannels = *update.canManageChannels;
        if (update.allowMention)
            role.allowMention = *update.allowMention;
    });
}

QCoro::Task<void> PreviewBackend::deleteRole(QString roleId) {
    // The change returns the role's server so that server can be notified once the change
    // completes.
    const QString serverId = co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        const int index = requireRole(doc, roleId);
        const QString serverId = doc.roles.at(index).serverId;
        requireOwner(doc, serverId, caller.id);
        // The role is removed together with every assignment and access rule naming it, so none is
        // left pointing at a missing role.
        doc.roles.removeAt(index);
        doc.memberRoles.removeIf([&](const RoleAssignment& a) { return a.roleId == roleId; });
        doc.access.removeIf([&](const AccessRule& r) { return r.roleId == roleId; });
        return serverId;
    });
    notifyServer(serverId);
}

QCoro::Task<void> PreviewBackend::setMemberRole(QString serverId, QString userId, QString roleId,
                                                bool assigned) {
    co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        requireOwner(doc, serverId, caller.id);
        // Removing the pair first means assigning twice leaves a single entry, and assigned=false
        // only removes it.
        doc.memberRoles.removeIf(
            [&](const RoleAssignment& a) { return a.userId == userId && a.roleId == roleId; });
        if (assigned)
            doc.memberRoles.append(RoleAssignment{userId, roleId});
    });
    notifyServer(serverId);
}

// --- access ----------------------------------------------------------------------------------

QCoro::Task<QList<AccessRule>> PreviewBackend::listAccess(QString serverId) {
    const auto doc = co_await m_store->read();
    const PreviewAccount caller = requireAccount(*doc);
    // Only the owner may read the access rules.
    requireOwner(*doc, serverId, caller.id);
    QList<AccessRule> rules;
    for (const AccessRule& rule : doc->access) {
        // A rule belongs here when its channel or its category is in this server, as decided by
        // ruleInServer.
        if (ruleInServer(*doc, rule.channelId, rule.categoryId, serverId))
            rules.append(rule);
    }
    co_return rules;
}

QCoro::Task<void> PreviewBackend::saveAccess(QString serverId, QList<AccessRuleInput> rules) {
    co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        requireOwner(doc, serverId, caller.id);
        // Saving replaces this server's whole rule set: every rule in the server is removed first,
        // and rules of other servers are left alone.
        doc.access.removeIf(
            [&](const AccessRule& r) { return ruleInServer(doc, r.channelId, r.categoryId, serverId); });
        for (const AccessRuleInput& input : rules) {
            // The owner of this server sets rules for this server only: a rule naming another
            // server's channel or category would change who may see that server's channels.
            if (!ruleInServer(doc, input.channelId, input.categoryId, serverId))
                continue;
            // Each saved rule gets a fresh id, so rule ids change on every save.
            doc.access.append(AccessRule{newId(), input.channelId, input.categoryId, input.roleId,
                                         input.canView, input.canSend});
        }
    });
    // Notifies the server once the whole set has been replaced.
    notifyServer(serverId);
}

} // namespace tavrel::preview
