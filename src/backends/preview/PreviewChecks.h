#pragma once

// The checks every preview operation shares. Each reads the document it is given and throws
// BackendError with the user's sentence when it refuses; positions returned index the document's lists.

#include "PreviewDocument.h"

#include <limits>

namespace tavrel::preview::checks {

// The signed-in account, not banned from the platform.
PreviewAccount requireAccount(const PreviewDocument& doc);
// The position of the server in doc.servers.
int requireServer(const PreviewDocument& doc, const QString& serverId);
// The position of the account's membership in doc.members (the server itself is not looked up).
int requireMember(const PreviewDocument& doc, const QString& serverId, const QString& userId);
// The position of the server, which the account owns.
int requireOwner(const PreviewDocument& doc, const QString& serverId, const QString& userId);
void requireChannelManager(const PreviewDocument& doc, const QString& serverId, const QString& userId);
void requireVoiceManager(const PreviewDocument& doc, const QString& serverId, const QString& userId);

// Positions of records the caller names, refused with the sentence for a record that is gone.
int requireChannel(const PreviewDocument& doc, const QString& channelId);
// With a server id, the category must belong to that server.
int requireCategory(const PreviewDocument& doc, const QString& categoryId,
                    const std::optional<QString>& serverId = std::nullopt);
int requireRole(const PreviewDocument& doc, const QString& roleId);
// A message that is stored and not deleted.
int requireMessage(const PreviewDocument& doc, const QString& messageId);
// A message that is stored, deleted or not.
int requireStoredMessage(const PreviewDocument& doc, const QString& messageId);
int requireReport(const PreviewDocument& doc, const QString& reportId);
int requireFeedback(const PreviewDocument& doc, const QString& feedbackId);
// The position of the account in doc.users.
int requirePerson(const PreviewDocument& doc, const QString& userId);

// Lookups: -1 when absent.
int findAccount(const PreviewDocument& doc, const QString& userId);
int findServer(const PreviewDocument& doc, const QString& serverId);
int findChannel(const PreviewDocument& doc, const QString& channelId);
int findCategory(const PreviewDocument& doc, const QString& categoryId);
int findRole(const PreviewDocument& doc, const QString& roleId);
bool isBanned(const PreviewDocument& doc, const QString& serverId, const QString& userId);
bool holdsRoleWith(const PreviewDocument& doc, const QString& serverId, const QString& userId,
                   bool ServerRole::*flag);

// One more than a number read from the document, which may hold any int: the largest int stays as
// it is instead of overflowing.
inline int nextAfter(int stored) {
    return stored < std::numeric_limits<int>::max() ? stored + 1 : stored;
}

} // namespace tavrel::preview::checks
