// Channels, categories, messages, mentions, roles and access of the preview backend.

#include "PreviewBackend.h"

#include "MediaStore.h"
#include "PreviewChecks.h"
#include "PreviewStore.h"
#include "Rules.h"
#include "StoredFields.h"

#include <QUuid>

#include <algorithm>

namespace tavrel::preview {

using namespace checks;

namespace {

// Largest number of messages one listMessages call returns; hasMore is set only when more than
// this many messages come before the bound.
constexpr int kPageSize = 40;
// sendMessage counts the caller's existing messages inside the window and refuses once the count
// reaches this: with 7 recent the new send goes through as the 8th, with 8 it is refused.
constexpr int kRateLimitCount = 8;
// Width of the send window in milliseconds; canonical timestamps count when later than now minus
// this and not later than now.
constexpr qint64 kRateLimitWindowMs = 10000;

// Random UUID text without braces; every new category, channel, message, attachment, mention, role
// and access rule in this file takes its id from here.
QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Timestamps this client writes ("2026-12-13T15:43:06.123Z") order as text exactly as they order
// as times; anything else has to be parsed.
bool isCanonicalTimestamp(const QString& text) {
    // Only the length and the four separator characters are checked, not the digits, so any string
    // of this shape is compared as text without being parsed.
    return text.size() == 24 && text.at(10) == QLatin1Char('T') && text.at(19) == QLatin1Char('.') &&
           text.at(23) == QLatin1Char('Z');
}

// Ascending position, with ties broken by the locale-aware collator on names; the stable sort
// keeps store order for items whose positions match and whose names the collator finds equal.
template <typename Item> void sortByPositionThenName(QList<Item>& items, const QCollator& collator) {
    std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
        if (a.position != b.position)
            return a.position < b.position;
        return collator.compare(a.name, b.name) < 0;
    });
}

// One past the highest position among this server's items, or 0 when the server has none; items of
// other servers are ignored. Example: positions 0, 3 and 1 give 4.
template <typename Item> int nextPosition(const QList<Item>& items, const QString& serverId) {
    // The optional tells "no items yet" apart from a highest position of 0; value_or seeds the
    // first match with its own position, so negative positions are handled too.
    std::optional<int> highest;
    for (const Item& item : items) {
        if (item.serverId == serverId)
            highest = std::max(highest.value_or(item.position), item.position);
    }
    return highest ? *highest + 1 : 0;
}

// Gives each id in order its index as position, only for items of this server. Example: order [b,
// a] sets b to 0 and a to 1. Items left out keep their old position, which can equal a new index,
// and listing then breaks that tie by name; an id listed twice ends with its later index; unknown
// ids change nothing.
template <typename Item>
void renumber(QList<Item>& items, const QString& serverId, const QStringList& order) {
    for (int k = 0; k < order.size(); ++k) {
        for (Item& item : items) {
            if (item.id == order.at(k) && item.serverId == serverId)
                item.position = k;
        }
    }
}

} // namespace

// --- channels and categories -----------------------------------------------------------------

QCoro::Task<QList<Channel>> PreviewBackend::listChannels(QString serverId) {
    // Reads a snapshot without a store change; the caller needs an account and membership in the
    // server before any channel is gathered.
    const auto doc = m_store->load();
    const PreviewAccount caller = requireAccount(*doc);
    requireMember(*doc, serverId, caller.id);
    QList<Channel> channels;
    for (const Channel& channel : doc->channels) {
        if (channel.serverId == serverId)
            channels.append(channel);
    }
    // The list comes back ordered by position, then by collated name.
    sortByPositionThenName(channels, m_collator);
    co_return channels;
}

QCoro::Task<QList<ChannelCategory>> PreviewBackend::listCategories(QString serverId) {
    // Categories, like channels, are shown only to members of their server.
    const auto doc = m_store->load();
    const PreviewAccount caller = requireAccount(*doc);
    requireMember(*doc, serverId, caller.id);
    QList<ChannelCategory> categories;
    for (const ChannelCategory& category : doc->categories) {
        if (category.serverId == serverId)
            categories.append(category);
    }
    sortByPositionThenName(categories, m_collator);
    co_return categories;
}

QCoro::Task<ChannelCategory> PreviewBackend::createCategory(QString serverId, QString name) {
    // The name is normalized once, before the store change; the lambda captures the result by
    // reference.
    const QString normalized = normalizeCategoryName(name);
    const ChannelCategory category = co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        // Only the server owner creates categories; the new one goes after the server's last
        // category, or at 0 when it is the first.
        requireOwner(doc, serverId, caller.id);
        ChannelCategory category{newId(), serverId, normalized, nextPosition(doc.categories, serverId)};
        doc.categories.append(category);
        return category;
    });
    // Listeners are told only after the change has returned the new category.
    notifyServer(serverId);
    co_return category;
}

QCoro::Task<ChannelCategory> PreviewBackend::renameCategory(QString categoryId, QString name) {
    const QString normalized = normalizeCategoryName(name);
    const ChannelCategory category = co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        // The category is looked up first because the server whose owner may rename it comes from
        // the category itself.
        const int index = findCategory(doc, categoryId);
        if (index < 0)
            throw BackendError(QStringLiteral("That category is gone."));
        requireOwner(doc, doc.categories.at(index).serverId, caller.id);
        doc.categories[index].name = normalized;
        // Returns a copy of the stored category after the rename, so the caller sees the
        // normalized name.
        return doc.categories.at(index);
    });
    notifyServer(category.serverId);
    co_return category;
}

QCoro::Task<void> PreviewBackend::deleteCategory(QString categoryId) {
    const QString serverId = co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        const int index = findCategory(doc, categoryId);
        if (index < 0)
            throw BackendError(QStringLiteral("That category is gone."));
        // The server id is copied before removeAt, since afterwards the index no longer names this
        // category.
        const QString serverId = doc.categories.at(index).serverId;
        requireOwner(doc, serverId, caller.id);
        doc.categories.removeAt(index);
        // Channels of the removed category are kept and become uncategorized rather than being
        // deleted.
        for (Channel& channel : doc.channels) {
            if (channel.categoryId == categoryId)
                channel.categoryId.reset();
        }
        return serverId;
    });
    notifyServer(serverId);
}

QCoro::Task<Channel> PreviewBackend::createChannel(QString serverId, QString name, ChannelOptions options) {
    // The name becomes a slug first, so the uniqueness checks below compare slugs.
    const QString slug = channelSlug(name);
    // A kind this client does not know would read back as "text"; store it that way from the start.
    const QString kind = stored::isChannelKind(options.kind) ? options.kind : QStringLiteral("text");
    const Channel channel = co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        // Channel managers, not only owners, may create channels.
        requireChannelManager(doc, serverId, caller.id);
        // Uniqueness holds per server and by exact text: another server may already use the same
        // slug.
        if (std::any_of(doc.channels.begin(), doc.channels.end(),
                        [&](const Channel& c) { return c.serverId == serverId && c.name == slug; }))
            throw BackendError(QStringLiteral("A channel with that name already exists."));
        Channel channel;
        channel.id = newId();
        channel.serverId = serverId;
        channel.name = slug;
        // The new channel goes after the server's last channel; with none yet it gets 0.
        channel.position = nextPosition(doc.channels, serverId);
        channel.createdAt = now();
        channel.kind = kind;
        channel.categoryId = options.categoryId;
        doc.channels.append(channel);
        return channel;
    });
    notifyServer(serverId);
    co_return channel;
}

QCoro::Task<Channel> PreviewBackend::renameChannel(QString channelId, QString name) {
    const QString slug = channelSlug(name);
    const Channel channel = co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        const int index = findChannel(doc, channelId);
        if (index < 0)
            throw BackendError(QStringLiteral("That channel is gone."));
        const QString serverId = doc.channels.at(index).serverId;
        // Renaming needs channel management rights on the channel's own server.
        requireChannelManager(doc, serverId, caller.id);
        // The channel itself is excluded, so renaming to its current slug succeeds instead of
        // failing as a duplicate.
        if (std::any_of(doc.channels.begin(), doc.channels.end(), [&](const Channel& c) {
                return c.serverId == serverId && c.id != channelId && c.name == slug;
            }))
            throw BackendError(QStringLiteral("A channel with that name already exists."));
        doc.channels[index].name = slug;
        return doc.channels.at(index);
    });
    notifyServer(channel.serverId);
    co_return channel;
}

QCoro::Task<void> PreviewBackend::setChannelCategory(QString channelId, std::optional<QString> categoryId) {
    const QString serverId = co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        const int index = findChannel(doc, channelId);
        if (index < 0)
            throw BackendError(QStringLiteral("That channel is gone."));
        const QString serverId = doc.channels.at(index).serverId;
        requireChannelManager(doc, serverId, caller.id);
        // An empty optional clears the category; a given one must exist and belong to the
        // channel's own server, and a category of another server is refused with the same message
        // as a missing one.
        if (categoryId) {
            const int category = findCategory(doc, *categoryId);
            if (category < 0 || doc.categories.at(category).serverId != serverId)
                throw BackendError(QStringLiteral("That category is gone."));
        }
        doc.channels[index].categoryId = categoryId;
        return serverId;
    });
    notifyServer(serverId);
}

QCoro::Task<void> PreviewBackend::deleteChannel(QString channelId) {
    const QString serverId = co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        const int index = findChannel(doc, channelId);
        if (index < 0)
            throw BackendError(QStringLiteral("That channel is gone."));
        const QString serverId = doc.channels.at(index).serverId;
        // Only the owner deletes channels, while channel managers may create, rename and reorder
        // them.
        requireOwner(doc, serverId, caller.id);
        // The count includes the channel being deleted, so 1 means it is the server's only channel
        // and it stays.
        const auto inServer = std::count_if(doc.channels.begin(), doc.channels.end(),
                                            [&](const Channel& c) { return c.serverId == serverId; });
        if (inServer <= 1)
            throw BackendError(QStringLiteral("Keep at least one channel."));
        doc.channels.removeAt(index);
        // Every stored message of the channel is removed with it, not soft-deleted as
        // deleteMessage does.
        doc.removeMessagesIf([&](const StoredMessage& m) { return m.channelId() == channelId; });
        return serverId;
    });
    notifyServer(serverId);
}

QCoro::Task<void> PreviewBackend::reorderChannels(QString serverId, QStringList channelIds) {
    co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        // Reordering needs channel management rights; ids left out or repeated behave as renumber
        // describes.
        requireChannelManager(doc, serverId, caller.id);
        renumber(doc.channels, serverId, channelIds);
    });
    notifyServer(serverId);
}

QCoro::Task<void> PreviewBackend::reorderCategories(QString serverId, QStringList categoryIds) {
    co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        // Categories are reordered by channel managers, although creating, renaming and deleting
        // them needs the owner.
        requireChannelManager(doc, serverId, caller.id);
        renumber(doc.categories, serverId, categoryIds);
    });
    notifyServer(serverId);
}

// --- messages --------------------------------------------------------------------------------

QCoro::Task<MessagePage> PreviewBackend::listMessages(QString channelId, std::optional<QString> before) {
    const auto doc = m_store->load();
    const PreviewAccount caller = requireAccount(*doc);
    // The channel must exist and the caller must be a member of its server before any message is
    // read.
    const int channel = findChannel(*doc, channelId);
    if (channel < 0)
        throw BackendError(QStringLiteral("That channel is gone."));
    requireMember(*doc, doc->channels.at(channel).serverId, caller.id);

    // Positions into doc->messages() for this channel; lower_bound below needs them in ascending
    // createdAt order.
    const QList<int>& positions = doc->messageIndex().channel(channelId);
    auto end = positions.end();
    // Without before, the page ends at the newest message. With it, end becomes the first message
    // whose createdAt is not less than before as text, so a message stamped exactly at the bound
    // is left out and the bound must use the stored text form.
    if (before) {
        end = std::lower_bound(positions.begin(), positions.end(), *before,
                               [&](int position, const QString& bound) {
                                   return doc->messages().at(position)->createdAt() < bound;
                               });
    }
    const auto matching = end - positions.begin();
    MessagePage page;
    // Example: 100 messages before the bound give the 40 newest, oldest first, with hasMore true;
    // 30 give all 30 with hasMore false; exactly 40 also give hasMore false.
    page.hasMore = matching > kPageSize;
    for (auto it = end - std::min<qsizetype>(matching, kPageSize); it != end; ++it)
        page.messages.append(withAddresses(doc->messages().at(*it)->message()));
    co_return page;
}

QCoro::Task<Message> PreviewBackend::sendMessage(QString channelId, QString text, QList<OutgoingFile> files) {
    {
        // The snapshot lives only in this block and serves to check the files against the
        // channel's kind; a missing channel passes an empty kind here and is refused later inside
        // the change.
        const auto doc = m_store->load();
        const int channel = findChannel(*doc, channelId);
        checkMessageFiles(channel >= 0 ? doc->channels.at(channel).kind : QString(), files);
    }
    // The text check is told whether files come with it.
    const QString content = checkMessageWithFiles(text, !files.isEmpty());

    QList<Attachment> attachments;
    // Each file is written to the media store before the document change runs; the attachment id
    // doubles as its storage path, and spoiler holds only for image MIME types.
    for (const OutgoingFile& file : files) {
        Attachment attachment;
        attachment.id = newId();
        attachment.storagePath = attachment.id;
        attachment.mimeType = file.mimeType;
        attachment.byteSize = file.blob.size();
        attachment.spoiler = file.spoiler && file.mimeType.startsWith(QLatin1String("image/"));
        m_media->put(attachment.id, file.blob, file.mimeType);
        attachment.url = m_media->makeAddress(attachment.id, file.blob, file.mimeType);
        attachments.append(attachment);
    }

    const Message message = co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        const int channel = findChannel(doc, channelId);
        if (channel < 0)
            throw BackendError(QStringLiteral("That channel is gone."));
        const QString serverId = doc.channels.at(channel).serverId;
        requireMember(doc, serverId, caller.id);

        // Messages dated after now (a clock that was set back) are not recent sends: counting them
        // would keep the person from writing until the clock caught up.
        const QDateTime nowTime = m_clock.now();
        // Now is read once; the window bounds and the new message's createdAt all come from this
        // one value.
        const QString nowText = isoTimestamp(nowTime);
        // Lower window edge as text, so canonical timestamps compare against it without parsing.
        const QString windowStart = isoTimestamp(nowTime.addMSecs(-kRateLimitWindowMs));
        int recent = 0;
        // Scans every message in the document, across all channels and servers, counting only the
        // caller's.
        for (const StoredMessagePtr& m : doc.messages()) {
            if (m->authorId() != caller.id)
                continue;
            bool inWindow = false;
            // Canonical text is in the window when after windowStart and not after nowText; other
            // text is parsed and counts when its age is at least 0 and under 10000 ms; text that
            // does not parse never counts.
            if (isCanonicalTimestamp(m->createdAt())) {
                inWindow = m->createdAt() > windowStart && m->createdAt() <= nowText;
            } else if (const auto sent = parseTimestamp(m->createdAt())) {
                const qint64 age = sent->msecsTo(nowTime);
                inWindow = age >= 0 && age < kRateLimitWindowMs;
            }
            // Throws as soon as the count reaches kRateLimitCount, before anything is written.
            if (inWindow && ++recent >= kRateLimitCount)
                throw BackendError(QStringLiteral("Slow down a little, then send again."));
        }

        Message message;
        message.id = newId();
        message.channelId = channelId;
        message.authorId = caller.id;
        message.content = content;
        message.createdAt = isoTimestamp(nowTime);
        message.author = PublicProfile{caller.id, caller.profile.displayName, caller.profile.avatarUrl};
        message.attachments = attachments;
        // The message is stored before mentions are computed; each mention carries its id and
        // createdAt.
        doc.appendMessage(StoredMessage::fromMessage(message));

        const int server = findServer(doc, serverId);
        // Whether the sender owns the server is passed to mentionsMember together with each
        // member's roles.
        const bool senderOwns = server >= 0 && doc.servers.at(server).ownerId == caller.id;
        // The sender is never mentioned by their own message; each other member of the server gets
        // at most one mention entry per message.
        for (const MembershipEntry& member : doc.members) {
            if (member.serverId != serverId || member.userId == caller.id)
                continue;
            if (!mentionsMember(content, member.profile.displayName, rolesHeld(doc, serverId, member.userId),
                                senderOwns))
                continue;
            MentionEntry mention;
            mention.mention = Mention{newId(), message.id, serverId, channelId, message.createdAt};
            mention.userId = member.userId;
            doc.mentions.append(mention);
        }
        return message;
    });
    // Mention listeners are notified after every send, whether or not a mention was added.
    m_listeners->mentions.notify();
    // The broadcast and returned message carries the addresses makeAddress produced for its
    // attachments.
    notifyMessage(channelId, MessageChange::upsert(message));
    co_return message;
}

QCoro::Task<Message> PreviewBackend::editMessage(QString messageId, QString text) {
    // Text is checked before the store change; an edit carries no files.
    const QString content = checkMessageText(text);
    const Message edited = co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        // A soft-deleted message counts as gone, so it cannot be edited back into view.
        const int index = doc.findMessage(messageId);
        if (index < 0 || doc.messages().at(index)->deleted())
            throw BackendError(QStringLiteral("That message is gone."));
        if (doc.messages().at(index)->authorId() != caller.id)
            throw BackendError(QStringLiteral("You can only edit your own messages."));
        // Rebuilt from the stored entry so author and attachments stay; only content and editedAt
        // change.
        Message message = doc.messages().at(index)->message();
        message.content = content;
        message.editedAt = now();
        doc.replaceMessage(index, StoredMessage::fromMessage(message));
        return message;
    });
    // The returned and broadcast message gets attachment urls from the media store.
    const Message shown = withAddresses(edited);
    notifyMessage(shown.channelId, MessageChange::upsert(shown));
    co_return shown;
}

QCoro::Task<void> PreviewBackend::deleteMessage(QString messageId) {
    const QString channelId = co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        // Missing and already deleted messages are refused alike, and only the author may delete.
        const int index = doc.findMessage(messageId);
        if (index < 0 || doc.messages().at(index)->deleted())
            throw BackendError(QStringLiteral("That message is gone."));
        if (doc.messages().at(index)->authorId() != caller.id)
            throw BackendError(QStringLiteral("You can only delete your own messages."));
        // Soft delete: the entry stays in place with deletedAt set and empty content, while
        // listeners receive a removal.
        Message message = doc.messages().at(index)->message();
        message.deletedAt = now();
        message.content.clear();
        doc.replaceMessage(index, StoredMessage::fromMessage(message));
        return message.channelId;
    });
    notifyMessage(channelId, MessageChange::remove(messageId));
}

// --- mentions --------------------------------------------------------------------------------

QCoro::Task<QList<Mention>> PreviewBackend::listMentions() {
    // Returns the caller's mentions from every server in store order; no membership check is made
    // here.
    const auto doc = m_store->load();
    const PreviewAccount caller = requireAccount(*doc);
    QList<Mention> mentions;
    for (const MentionEntry& entry : doc->mentions) {
        if (entry.userId == caller.id)
            mentions.append(entry.mention);
    }
    co_return mentions;
}

QCoro::Task<void> PreviewBackend::markChannelMentionsRead(QString channelId) {
    co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        // Marking as read deletes the caller's mention entries for that channel; other people's
        // mentions stay.
        doc.mentions.removeIf(
            [&](const MentionEntry& m) { return m.userId == caller.id && m.mention.channelId == channelId; });
    });
    m_listeners->mentions.notify();
}

// --- roles and access ------------------------------------------------------------------------

QCoro::Task<QList<ServerRole>> PreviewBackend::listRoles(QString serverId) {
    const auto doc = m_store->load();
    const PreviewAccount caller = requireAccount(*doc);
    requireMember(*doc, serverId, caller.id);
    QList<ServerRole> roles;
    for (const ServerRole& role : doc->roles) {
        if (role.serverId == serverId)
            roles.append(role);
    }
    // Roles come highest position first, the opposite of channel and category order.
    std::stable_sort(roles.begin(), roles.end(),
                     [](const ServerRole& a, const ServerRole& b) { return a.position > b.position; });
    co_return roles;
}

QCoro::Task<ServerRole> PreviewBackend::createRole(QString serverId, RoleDraft draft) {
    const QString normalized = normalizeRoleName(draft.name);
    const ServerRole role = co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        requireOwner(doc, serverId, caller.id);
        // Starts at 0, so a server's first role gets position 1; roles at 1 and 2 give the new one
        // 3.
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
        role.position = highest + 1;
        // canManageVoice is taken as given, while channel management defaults to false and
        // mentionability to true when the draft leaves them unset.
        role.canManageVoice = draft.canManageVoice;
        role.canManageChannels = draft.canManageChannels.value_or(false);
        role.allowMention = draft.allowMention.value_or(true);
        doc.roles.append(role);
        return role;
    });
    notifyServer(serverId);
    co_return role;
}

QCoro::Task<void> PreviewBackend::updateRole(QString roleId, RoleUpdate update) {
    co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        const int index = findRole(doc, roleId);
        if (index < 0)
            throw BackendError(QStringLiteral("That role is gone."));
        requireOwner(doc, doc.roles.at(index).serverId, caller.id);
        // Only the flags set in update change; name, color and position stay as they are.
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
    const QString serverId = co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        const int index = findRole(doc, roleId);
        if (index < 0)
            throw BackendError(QStringLiteral("That role is gone."));
        const QString serverId = doc.roles.at(index).serverId;
        requireOwner(doc, serverId, caller.id);
        // Assignments and access rules naming the role are removed with it.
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
        // Removing first keeps at most one entry per user and role even when assigned twice;
        // assigned false only removes.
        doc.memberRoles.removeIf(
            [&](const RoleAssignment& a) { return a.userId == userId && a.roleId == roleId; });
        if (assigned)
            doc.memberRoles.append(RoleAssignment{userId, roleId});
    });
    notifyServer(serverId);
}

namespace {

// Whether a rule is for one of the server's own channels or categories.
bool ruleInServer(const PreviewDocument& doc, const std::optional<QString>& channelId,
                  const std::optional<QString>& categoryId, const QString& serverId) {
    // A rule belongs when its channel is in the server or, failing that, its category is; a rule
    // with neither, or naming items that no longer exist, belongs to no server.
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

QCoro::Task<QList<AccessRule>> PreviewBackend::listAccess(QString serverId) {
    const auto doc = m_store->load();
    const PreviewAccount caller = requireAccount(*doc);
    // Only the owner may list access rules; they are returned in store order.
    requireOwner(*doc, serverId, caller.id);
    QList<AccessRule> rules;
    for (const AccessRule& rule : doc->access) {
        if (ruleInServer(*doc, rule.channelId, rule.categoryId, serverId))
            rules.append(rule);
    }
    co_return rules;
}

QCoro::Task<void> PreviewBackend::saveAccess(QString serverId, QList<AccessRuleInput> rules) {
    co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        requireOwner(doc, serverId, caller.id);
        // Saving replaces the whole set: every rule of this server is dropped before the inputs
        // are added, so an empty list clears them all.
        doc.access.removeIf(
            [&](const AccessRule& r) { return ruleInServer(doc, r.channelId, r.categoryId, serverId); });
        for (const AccessRuleInput& input : rules) {
            // The owner of this server sets rules for this server only: a rule naming another
            // server's channel or category would change who may see that server's channels.
            if (!ruleInServer(doc, input.channelId, input.categoryId, serverId))
                continue;
            // Each saved rule gets a fresh id, so ids of earlier rules do not carry over.
            doc.access.append(AccessRule{newId(), input.channelId, input.categoryId, input.roleId,
                                         input.canView, input.canSend});
        }
    });
    notifyServer(serverId);
}

} // namespace tavrel::preview
