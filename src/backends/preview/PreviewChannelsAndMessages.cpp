// Channels, categories, messages and mentions of the preview backend.

#include "PreviewBackend.h"

#include "Identifiers.h"
#include "MediaStore.h"
#include "Mentions.h"
#include "PreviewChecks.h"
#include "PreviewStore.h"
#include "Rules.h"
#include "StoredFields.h"

#include <algorithm>

namespace tavrel::preview {

using namespace checks;

namespace {

// Largest number of messages one listMessages call returns.
constexpr int kPageSize = 40;
// With 7 of the caller's messages already in the window a send still goes through; with 8 it is
// refused.
constexpr int kRateLimitCount = 8;
// Window length in milliseconds used by the send check.
constexpr qint64 kRateLimitWindowMs = 10000;

// Timestamps this client writes ("2026-12-13T15:43:06.123Z") order as text exactly as they order
// as times; anything else has to be parsed.
bool isCanonicalTimestamp(const QString& text) {
    // Only length and separators are checked; strings of this shape are compared as text.
    return text.size() == 24 && text.at(10) == QLatin1Char('T') && text.at(19) == QLatin1Char('.') &&
           text.at(23) == QLatin1Char('Z');
}

// Ascending position, ties by collated name; stable, so full ties keep store order.
template <typename Item> void sortByPositionThenName(QList<Item>& items, const QCollator& collator) {
    std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
        if (a.position != b.position)
            return a.position < b.position;
        return collator.compare(a.name, b.name) < 0;
    });
}

// Items of other servers are ignored; with none in this server the result is 0, otherwise
// nextAfter of the highest position.
template <typename Item> int nextPosition(const QList<Item>& items, const QString& serverId) {
    std::optional<int> highest;
    for (const Item& item : items) {
        if (item.serverId == serverId)
            highest = std::max(highest.value_or(item.position), item.position);
    }
    return highest ? nextAfter(*highest) : 0;
}

// Each listed id of this server gets its index; items not listed keep their old position, and a
// repeated id ends with its later index.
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
    // Awaits a snapshot from the store; the caller must be a member of the server.
    const auto doc = co_await m_store->read();
    const PreviewAccount caller = requireAccount(*doc);
    requireMember(*doc, serverId, caller.id);
    QList<Channel> channels;
    for (const Channel& channel : doc->channels) {
        if (channel.serverId == serverId)
            channels.append(channel);
    }
    sortByPositionThenName(channels, m_collator);
    co_return channels;
}

QCoro::Task<QList<ChannelCategory>> PreviewBackend::listCategories(QString serverId) {
    const auto doc = co_await m_store->read();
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
    const QString normalized = normalizeCategoryName(name);
    const ChannelCategory category = co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        requireOwner(doc, serverId, caller.id);
        ChannelCategory category{newId(), serverId, normalized, nextPosition(doc.categories, serverId)};
        doc.categories.append(category);
        return category;
    });
    notifyServer(serverId);
    co_return category;
}

QCoro::Task<ChannelCategory> PreviewBackend::renameCategory(QString categoryId, QString name) {
    const QString normalized = normalizeCategoryName(name);
    const ChannelCategory category = co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        // requireCategory resolves the id to an index, and the owner of that category's server may
        // rename it.
        const int index = requireCategory(doc, categoryId);
        requireOwner(doc, doc.categories.at(index).serverId, caller.id);
        doc.categories[index].name = normalized;
        return doc.categories.at(index);
    });
    notifyServer(category.serverId);
    co_return category;
}

QCoro::Task<void> PreviewBackend::deleteCategory(QString categoryId) {
    const QString serverId = co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        const int index = requireCategory(doc, categoryId);
        // Copied before removeAt, which invalidates the index.
        const QString serverId = doc.categories.at(index).serverId;
        requireOwner(doc, serverId, caller.id);
        doc.categories.removeAt(index);
        // Channels of the removed category stay, uncategorized.
        for (Channel& channel : doc.channels) {
            if (channel.categoryId == categoryId)
                channel.categoryId.reset();
        }
        return serverId;
    });
    notifyServer(serverId);
}

QCoro::Task<Channel> PreviewBackend::createChannel(QString serverId, QString name, ChannelOptions options) {
    const QString slug = channelSlug(name);
    // A kind this client does not know would read back as "text"; store it that way from the start.
    const QString kind = stored::isChannelKind(options.kind) ? options.kind : QStringLiteral("text");
    const Channel channel = co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        // Channel managers may create channels; slugs must be unique within the server.
        requireChannelManager(doc, serverId, caller.id);
        if (std::any_of(doc.channels.begin(), doc.channels.end(),
                        [&](const Channel& c) { return c.serverId == serverId && c.name == slug; }))
            throw BackendError(QStringLiteral("A channel with that name already exists."));
        Channel channel;
        channel.id = newId();
        channel.serverId = serverId;
        channel.name = slug;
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
        // The server comes from the channel, so the rights check follows the lookup.
        const int index = requireChannel(doc, channelId);
        const QString serverId = doc.channels.at(index).serverId;
        requireChannelManager(doc, serverId, caller.id);
        // The channel itself is skipped, so keeping the same slug is allowed.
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
        const int index = requireChannel(doc, channelId);
        const QString serverId = doc.channels.at(index).serverId;
        requireChannelManager(doc, serverId, caller.id);
        // An empty optional clears the category; a given one must resolve through requireCategory
        // for the channel's own server.
        if (categoryId)
            requireCategory(doc, *categoryId, serverId);
        doc.channels[index].categoryId = categoryId;
        return serverId;
    });
    notifyServer(serverId);
}

QCoro::Task<void> PreviewBackend::deleteChannel(QString channelId) {
    const QString serverId = co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        const int index = requireChannel(doc, channelId);
        const QString serverId = doc.channels.at(index).serverId;
        requireOwner(doc, serverId, caller.id);
        // Includes the channel being deleted, so a count of 1 keeps the server's last channel.
        const auto inServer = std::count_if(doc.channels.begin(), doc.channels.end(),
                                            [&](const Channel& c) { return c.serverId == serverId; });
        if (inServer <= 1)
            throw BackendError(QStringLiteral("Keep at least one channel."));
        doc.channels.removeAt(index);
        // The channel's messages are removed outright along with it.
        doc.removeMessagesIf([&](const StoredMessage& m) { return m.channelId() == channelId; });
        return serverId;
    });
    notifyServer(serverId);
}

QCoro::Task<void> PreviewBackend::reorderChannels(QString serverId, QStringList channelIds) {
    co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        requireChannelManager(doc, serverId, caller.id);
        renumber(doc.channels, serverId, channelIds);
    });
    notifyServer(serverId);
}

QCoro::Task<void> PreviewBackend::reorderCategories(QString serverId, QStringList categoryIds) {
    co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        // Categories are reordered under channel management rights, not owner rights.
        requireChannelManager(doc, serverId, caller.id);
        renumber(doc.categories, serverId, categoryIds);
    });
    notifyServer(serverId);
}

// --- messages --------------------------------------------------------------------------------

Message PreviewBackend::withAddresses(Message message) {
    // Takes the message by value and replaces each attachment url with the media store's answer
    // for its id.
    for (Attachment& attachment : message.attachments)
        attachment.url = m_media->get(attachment.id);
    return message;
}

QCoro::Task<MessagePage> PreviewBackend::listMessages(QString channelId, std::optional<QString> before) {
    const auto doc = co_await m_store->read();
    const PreviewAccount caller = requireAccount(*doc);
    const int channel = requireChannel(*doc, channelId);
    requireMember(*doc, doc->channels.at(channel).serverId, caller.id);

    // Positions into doc->messages(); lower_bound needs them in ascending createdAt order.
    const QList<int>& positions = doc->messageIndex().channel(channelId);
    auto end = positions.end();
    if (before) {
        // end becomes the first message not older than before as text, so the page holds only
        // messages strictly before the bound.
        end = std::lower_bound(positions.begin(), positions.end(), *before,
                               [&](int position, const QString& bound) {
                                   return doc->messages().at(position)->createdAt() < bound;
                               });
    }
    const auto matching = end - positions.begin();
    MessagePage page;
    // Example: 100 earlier messages give the newest 40, oldest first, with hasMore true; 40 or
    // fewer give all with hasMore false.
    page.hasMore = matching > kPageSize;
    for (auto it = end - std::min<qsizetype>(matching, kPageSize); it != end; ++it)
        page.messages.append(withAddresses(doc->messages().at(*it)->message()));
    co_return page;
}

QCoro::Task<Message> PreviewBackend::sendMessage(QString channelId, QString text, QList<OutgoingFile> files) {
    {
        // The snapshot is released at the end of the block; a missing channel passes an empty kind
        // and is refused inside the change.
        const auto doc = co_await m_store->read();
        const int channel = findChannel(*doc, channelId);
        checkMessageFiles(channel >= 0 ? doc->channels.at(channel).kind : QString(), files);
    }
    const QString content = checkMessageWithFiles(text, !files.isEmpty());

    QList<Attachment> attachments;
    // Files reach the media store before the change runs; the id is also the storage path, and
    // spoiler applies only to images.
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
        const int channel = requireChannel(doc, channelId);
        const QString serverId = doc.channels.at(channel).serverId;
        requireMember(doc, serverId, caller.id);

        // Messages dated after now (a clock that was set back) are not recent sends: counting them
        // would keep the person from writing until the clock caught up.
        const QDateTime nowTime = m_clock.now();
        // Window bounds and the new createdAt all derive from the single nowTime.
        const QString nowText = isoTimestamp(nowTime);
        const QString windowStart = isoTimestamp(nowTime.addMSecs(-kRateLimitWindowMs));
        int recent = 0;
        // Counts the caller's messages in every channel of the document.
        for (const StoredMessagePtr& m : doc.messages()) {
            if (m->authorId() != caller.id)
                continue;
            bool inWindow = false;
            // Canonical text compares against the window bounds directly; other text is parsed,
            // and unparseable text never counts.
            if (isCanonicalTimestamp(m->createdAt())) {
                inWindow = m->createdAt() > windowStart && m->createdAt() <= nowText;
            } else if (const auto sent = parseTimestamp(m->createdAt())) {
                const qint64 age = sent->msecsTo(nowTime);
                inWindow = age >= 0 && age < kRateLimitWindowMs;
            }
            // Refuses before anything is written once the count reaches kRateLimitCount.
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
        doc.appendMessage(StoredMessage::fromMessage(message));

        const int server = findServer(doc, serverId);
        // Ownership and each member's roles feed mentionsMember; the sender is skipped.
        const bool senderOwns = server >= 0 && doc.servers.at(server).ownerId == caller.id;
        for (const MembershipEntry& member : doc.members) {
            if (member.serverId != serverId || member.userId == caller.id)
                continue;
            if (!mentionsMember(content, member.profile.displayName, rolesHeld(doc, serverId, member.userId),
                                senderOwns))
                continue;
            // At most one mention entry per other member for each message.
            MentionEntry mention;
            mention.mention = Mention{newId(), message.id, serverId, channelId, message.createdAt};
            mention.userId = member.userId;
            doc.mentions.append(mention);
        }
        return message;
    });
    // Mention listeners hear of every send, even without new mentions.
    m_listeners->mentions.notify();
    notifyMessage(channelId, MessageChange::upsert(message));
    co_return message;
}

QCoro::Task<Message> PreviewBackend::editMessage(QString messageId, QString text) {
    const QString content = checkMessageText(text);
    const Message edited = co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        // requireMessage resolves the id; only the author may edit.
        const int index = requireMessage(doc, messageId);
        if (doc.messages().at(index)->authorId() != caller.id)
            throw BackendError(QStringLiteral("You can only edit your own messages."));
        Message message = doc.messages().at(index)->message();
        message.content = content;
        message.editedAt = now();
        doc.replaceMessage(index, StoredMessage::fromMessage(message));
        return message;
    });
    // Attachment urls are refreshed from the media store before broadcast.
    const Message shown = withAddresses(edited);
    notifyMessage(shown.channelId, MessageChange::upsert(shown));
    co_return shown;
}

QCoro::Task<void> PreviewBackend::deleteMessage(QString messageId) {
    const QString channelId = co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        const int index = requireMessage(doc, messageId);
        if (doc.messages().at(index)->authorId() != caller.id)
            throw BackendError(QStringLiteral("You can only delete your own messages."));
        // Soft delete: deletedAt set, content cleared, entry kept; listeners get a removal.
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
    // Caller's mentions across all servers, in store order.
    const auto doc = co_await m_store->read();
    const PreviewAccount caller = requireAccount(*doc);
    QList<Mention> mentions;
    for (const MentionEntry& entry : doc->mentions) {
        if (entry.userId == caller.id)
            mentions.append(entry.mention);
    }
    co_return mentions;
}

QCoro::Task<void> PreviewBackend::markChannelMentionsRead(QString channelId) {
    // Opening a channel asks this every time; with nothing to mark, the store is not rewritten.
    const auto unread = [&](const PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        return std::any_of(doc.mentions.cbegin(), doc.mentions.cend(), [&](const MentionEntry& m) {
            return m.userId == caller.id && m.mention.channelId == channelId;
        });
    };
    // The snapshot decides whether a change is needed at all.
    if (unread(*co_await m_store->read())) {
        co_await m_store->change([&](PreviewDocument& doc) {
            const PreviewAccount caller = requireAccount(doc);
            // The filter runs again inside the change against the document being changed.
            doc.mentions.removeIf([&](const MentionEntry& m) {
                return m.userId == caller.id && m.mention.channelId == channelId;
            });
        });
    }
    // Listeners are notified even when nothing was removed.
    m_listeners->mentions.notify();
}

} // namespace tavrel::preview
