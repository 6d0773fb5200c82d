/*
 * Looks up records in a PreviewDocument by id and refuses an operation by throwing BackendError
 * with a sentence meant for the user. The find functions scan a list with indexWhere and return a
 * position or -1. The require functions wrap those lookups and turn -1 into a throw through
 * required. Permission checks accept either the server's owner or a member whose role in that
 * server has a given flag set. Nothing is cached, so every call rescans the lists, and a returned
 * position holds only until those lists change.
 */
#include "PreviewChecks.h"

#include "BackendError.h"

namespace tavrel::preview::checks {

namespace {

// Linear scan where the first match wins, so a duplicated id resolves to its earliest entry; an
// empty list or no match gives -1.
template <typename List, typename Match> int indexWhere(const List& list, Match match) {
    for (int i = 0; i < list.size(); ++i) {
        if (match(list.at(i)))
            return i;
    }
    return -1;
}

// Shared by requireMessage and requireStoredMessage, so a deleted message and an unknown one are
// refused with the same sentence.
const char* const kMessageGone = "That message is gone.";

// The position `find` gives, or the refusal when there is none.
int required(int position, const char* refusal) {
    if (position < 0)
        throw BackendError(QString::fromUtf8(refusal));
    return position;
}

// A missing server counts as not owned instead of throwing, which leaves the manager checks to
// fall through to the role check.
bool isOwner(const PreviewDocument& doc, const QString& serverId, const QString& userId) {
    const int server = findServer(doc, serverId);
    return server >= 0 && doc.servers.at(server).ownerId == userId;
}

} // namespace

int findAccount(const PreviewDocument& doc, const QString& userId) {
    return indexWhere(doc.users, [&](const PreviewAccount& a) { return a.id == userId; });
}

int findServer(const PreviewDocument& doc, const QString& serverId) {
    return indexWhere(doc.servers, [&](const Server& s) { return s.id == serverId; });
}

int findChannel(const PreviewDocument& doc, const QString& channelId) {
    return indexWhere(doc.channels, [&](const Channel& c) { return c.id == channelId; });
}

int findCategory(const PreviewDocument& doc, const QString& categoryId) {
    return indexWhere(doc.categories, [&](const ChannelCategory& c) { return c.id == categoryId; });
}

int findRole(const PreviewDocument& doc, const QString& roleId) {
    return indexWhere(doc.roles, [&](const ServerRole& r) { return r.id == roleId; });
}

bool isBanned(const PreviewDocument& doc, const QString& serverId, const QString& userId) {
    return indexWhere(doc.bans,
                      [&](const BanEntry& b) { return b.serverId == serverId && b.userId == userId; }) >= 0;
}

// Only assignments for this user are considered, and the server is checked through the assigned
// role. An assignment whose role no longer exists is skipped. flag selects which ServerRole
// boolean must be set, for example &ServerRole::canManageChannels.
bool holdsRoleWith(const PreviewDocument& doc, const QString& serverId, const QString& userId,
                   bool ServerRole::*flag) {
    for (const RoleAssignment& assignment : doc.memberRoles) {
        if (assignment.userId != userId)
            continue;
        const int role = findRole(doc, assignment.roleId);
        if (role >= 0 && doc.roles.at(role).serverId == serverId && doc.roles.at(role).*flag)
            return true;
    }
    return false;
}

PreviewAccount requireAccount(const PreviewDocument& doc) {
    // Having no session gives -1, so it is refused with the same sentence as a session naming an
    // account that is not stored.
    const int account = doc.sessionUserId ? findAccount(doc, *doc.sessionUserId) : -1;
    if (account < 0)
        throw BackendError(QStringLiteral("Sign in first."));
    // The platform ban is checked only after the account is found, and the account is returned by
    // value.
    if (doc.users.at(account).profile.bannedAt)
        throw BackendError(QStringLiteral("Your account is not allowed to use TavrelChat."));
    return doc.users.at(account);
}

int requireServer(const PreviewDocument& doc, const QString& serverId) {
    const int server = findServer(doc, serverId);
    if (server < 0)
        throw BackendError(QStringLiteral("That server is gone."));
    return server;
}

int requireMember(const PreviewDocument& doc, const QString& serverId, const QString& userId) {
    // The ban is checked before membership, so a banned user who still has a membership entry gets
    // the ban sentence.
    if (isBanned(doc, serverId, userId))
        throw BackendError(QStringLiteral("You are banned from this server."));
    const int membership = indexWhere(
        doc.members, [&](const MembershipEntry& m) { return m.serverId == serverId && m.userId == userId; });
    if (membership < 0)
        throw BackendError(QStringLiteral("You are not in this server."));
    return membership;
}

int requireOwner(const PreviewDocument& doc, const QString& serverId, const QString& userId) {
    // A missing server is reported before ownership is considered.
    const int server = requireServer(doc, serverId);
    if (doc.servers.at(server).ownerId != userId)
        throw BackendError(QStringLiteral("Only the server owner can do that."));
    return server;
}

void requireChannelManager(const PreviewDocument& doc, const QString& serverId, const QString& userId) {
    // An owner passes without holding any role; anyone else needs a role in this server with
    // canManageChannels set.
    if (!isOwner(doc, serverId, userId) &&
        !holdsRoleWith(doc, serverId, userId, &ServerRole::canManageChannels))
        throw BackendError(QStringLiteral("You cannot rearrange channels in this server."));
}

void requireVoiceManager(const PreviewDocument& doc, const QString& serverId, const QString& userId) {
    if (!isOwner(doc, serverId, userId) && !holdsRoleWith(doc, serverId, userId, &ServerRole::canManageVoice))
        throw BackendError(QStringLiteral("You cannot manage voice in this server."));
}

int requireChannel(const PreviewDocument& doc, const QString& channelId) {
    return required(findChannel(doc, channelId), "That channel is gone.");
}

int requireCategory(const PreviewDocument& doc, const QString& categoryId,
                    const std::optional<QString>& serverId) {
    const int category = findCategory(doc, categoryId);
    // A category stored under a different server is refused as gone, the same as a missing one:
    // with serverId "a" and a category under "b", elsewhere is true and -1 reaches required.
    const bool elsewhere = category >= 0 && serverId && doc.categories.at(category).serverId != *serverId;
    return required(elsewhere ? -1 : category, "That category is gone.");
}

int requireRole(const PreviewDocument& doc, const QString& roleId) {
    return required(findRole(doc, roleId), "That role is gone.");
}

int requireStoredMessage(const PreviewDocument& doc, const QString& messageId) {
    return required(doc.findMessage(messageId), kMessageGone);
}

int requireMessage(const PreviewDocument& doc, const QString& messageId) {
    const int message = doc.findMessage(messageId);
    // A stored message marked deleted is refused as gone.
    const bool deleted = message >= 0 && doc.messages().at(message)->deleted();
    return required(deleted ? -1 : message, kMessageGone);
}

int requireReport(const PreviewDocument& doc, const QString& reportId) {
    return required(indexWhere(doc.reports, [&](const Report& r) { return r.id == reportId; }),
                    "That report was not found.");
}

int requireFeedback(const PreviewDocument& doc, const QString& feedbackId) {
    return required(indexWhere(doc.feedback, [&](const FeedbackItem& f) { return f.id == feedbackId; }),
                    "That note is gone.");
}

int requirePerson(const PreviewDocument& doc, const QString& userId) {
    return required(findAccount(doc, userId), "That person was not found.");
}

} // namespace tavrel::preview::checks
