// Channels, categories and messages of the hosted backend, with their live notices.

#include "HostedBackend.h"

#include "DatabaseErrors.h"
#include "RowDecoders.h"
#include "Rules.h"
#include "StoredFields.h"
#include "Time.h"

#include <QDateTime>
#include <QJsonArray>
#include <QUuid>

#include <algorithm>

namespace tavrel::hosted {

namespace {

// Page size for listMessages: the query asks for at most this many rows, and a page holding
// exactly this many reports that more may follow.
constexpr int kPageSize = 40;

// Message columns with the author's profile joined through messages_author_id_fkey and every
// attachment row nested under "attachments"; sendMessage, editMessage and live notices read whole
// messages with it.
const QString kFullMessageSelect =
    QStringLiteral("id, channel_id, author_id, content, created_at, edited_at, deleted_at, "
                   "author:profiles!messages_author_id_fkey(id, display_name, avatar_url), "
                   "attachments:message_attachments(id, storage_path, mime_type, byte_size, spoiler)");
// The same message columns without the attachments join, used where a version 0.2 schema error
// comes back, so messages still load, only without files.
const QString kPlainMessageSelect =
    QStringLiteral("id, channel_id, author_id, content, created_at, edited_at, deleted_at, "
                   "author:profiles!messages_author_id_fkey(id, display_name, avatar_url)");

// The file name extension of a stored attachment: the MIME subtype, "jpeg" as "jpg" and
// "quicktime" as "mov".
QString extensionFor(const QString& mimeType) {
    // Everything after the first slash, so "image/png" gives "png" and "video/mp4" gives "mp4"; a
    // type with no slash gives an empty string and the path then ends in a bare dot.
    const QString subtype = mimeType.section(QLatin1Char('/'), 1);
    if (subtype == QLatin1String("jpeg"))
        return QStringLiteral("jpg");
    if (subtype == QLatin1String("quicktime"))
        return QStringLiteral("mov");
    return subtype;
}

// Random id without braces; it becomes the file name part of an upload path, so two uploads by the
// same person in the same channel never share a path.
QString newUuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Live channel of a channel's messages, and one change notice turned into what the listener hears.
struct MessagesWatch {
    // Listener given to onMessages; it is called only while active is true.
    std::function<void(const MessageChange&)> callback;
    // Set to false by the Subscription's release, so reads that are still in flight when the view
    // unsubscribes finish without calling the listener.
    bool active = true;
};

} // namespace

QCoro::Task<QList<Channel>> HostedBackend::listChannels(QString serverId) {
    RestQuery query =
        RestQuery::from("channels").select("*").eq("server_id", serverId).order("position").order("name");
    const ServiceResult result = co_await run(std::move(query));
    // Errors go to raiseDatabaseError before any row is decoded.
    raiseDatabaseError(result.error);
    QList<Channel> channels;
    for (const QJsonValue& row : result.data.toArray())
        channels.append(decode::channel(row));
    co_return channels;
}

QCoro::Task<QList<ChannelCategory>> HostedBackend::listCategories(QString serverId) {
    RestQuery query =
        RestQuery::from("channel_categories").select("*").eq("server_id", serverId).order("position");
    const ServiceResult result = co_await run(std::move(query));
    raiseDatabaseError(result.error);
    QList<ChannelCategory> categories;
    for (const QJsonValue& row : result.data.toArray())
        categories.append(decode::category(row, serverId));
    co_return categories;
}

QCoro::Task<ChannelCategory> HostedBackend::createCategory(QString serverId, QString name) {
    // The name is normalized before any request, so text that normalizeCategoryName refuses never
    // reaches the database.
    const QString normalized = normalizeCategoryName(name);
    // A database before version 0.2 has no categories: its failing read names the update already.
    RestQuery read =
        RestQuery::from("channel_categories").select("*").eq("server_id", serverId).order("position");
    const ServiceResult listed = co_await run(std::move(read));
    // The update message is raised before raiseDatabaseError, so an old schema is reported by the
    // update it needs rather than by the raw database error.
    if (matches(SchemaUpdate::Version02, listed.error))
        raiseUpdateMessage(SchemaUpdate::Version02);
    raiseDatabaseError(listed.error);
    QList<ChannelCategory> existing;
    for (const QJsonValue& row : listed.data.toArray())
        existing.append(decode::category(row, serverId));
    // The new category goes after the last one: positions 0, 1 and 5 give 6, and a server with no
    // categories gives 0.
    int position = 0;
    for (const ChannelCategory& category : existing)
        position = std::max(position, category.position + 1);
    RestQuery query =
        RestQuery::from("channel_categories")
            .insert(QJsonObject{{"server_id", serverId}, {"name", normalized}, {"position", position}})
            .select("*")
            .single();
    const ServiceResult result = co_await run(std::move(query));
    if (matches(SchemaUpdate::Version02, result.error))
        raiseUpdateMessage(SchemaUpdate::Version02);
    raiseDatabaseError(result.error);
    const QJsonObject row = decode::object(result.data);
    ChannelCategory category;
    // The returned row supplies only id and name; the server and position come from this call,
    // since they are what was sent.
    category.id = decode::requiredText(row, "id", QStringLiteral("a category"));
    category.name = decode::requiredText(row, "name", QStringLiteral("a category name"));
    category.serverId = serverId;
    category.position = position;
    co_return category;
}

QCoro::Task<ChannelCategory> HostedBackend::renameCategory(QString categoryId, QString name) {
    // Same normalization as createCategory, so a rename cannot store a name that creation would
    // refuse.
    const QString normalized = normalizeCategoryName(name);
    RestQuery query = RestQuery::from("channel_categories")
                          .update(QJsonObject{{"name", normalized}})
                          .eq("id", categoryId)
                          .select("*")
                          .single();
    const ServiceResult result = co_await run(std::move(query));
    raiseDatabaseError(result.error);
    const QJsonObject row = decode::object(result.data);
    ChannelCategory category;
    category.id = categoryId;
    category.serverId = decode::requiredText(row, "server_id", QStringLiteral("a server"));
    category.name = normalized;
    // A row without a number position is read as 0.
    category.position = int(decode::number(row, "position").value_or(0));
    co_return category;
}

QCoro::Task<void> HostedBackend::deleteCategory(QString categoryId) {
    RestQuery query = RestQuery::from("channel_categories").remove().eq("id", categoryId);
    const ServiceResult result = co_await run(std::move(query));
    raiseDatabaseError(result.error);
}

QCoro::Task<Channel> HostedBackend::createChannel(QString serverId, QString name, ChannelOptions options) {
    // The slug, not the typed name, is what gets stored and compared.
    const QString slug = channelSlug(name);
    // Reads the server's channels to place the new one after the highest position, as in
    // createCategory: positions 0 and 3 give 4.
    const QList<Channel> existing = co_await listChannels(serverId);
    int position = 0;
    for (const Channel& channel : existing)
        position = std::max(position, channel.position + 1);
    const QString userId = co_await currentUserId();
    // No kind given means a text channel.
    const QString kind = options.kind.isEmpty() ? QStringLiteral("text") : options.kind;
    // row holds the columns every schema has; full adds kind and category_id and is tried first.
    QJsonObject row{{"server_id", serverId}, {"name", slug}, {"position", position}, {"created_by", userId}};
    QJsonObject full = row;
    full.insert("kind", kind);
    // An absent category is sent as JSON null, so the channel starts outside any category.
    full.insert("category_id",
                options.categoryId ? QJsonValue(*options.categoryId) : QJsonValue(QJsonValue::Null));
    RestQuery query = RestQuery::from("channels").insert(full).select("*").single();
    ServiceResult result = co_await run(std::move(query));
    if (matches(SchemaUpdate::Version02, result.error)) {
        // A database before version 0.2 makes plain text channels only.
        if (kind != QLatin1String("text") || options.categoryId)
            raiseUpdateMessage(SchemaUpdate::Version02);
        // Retried with the base columns only, which is enough for a plain text channel without a
        // category.
        RestQuery plain = RestQuery::from("channels").insert(row).select("*").single();
        result = co_await run(std::move(plain));
    }
    raiseDatabaseError(result.error);
    co_return decode::channel(result.data);
}

QCoro::Task<Channel> HostedBackend::renameChannel(QString channelId, QString name) {
    const QString slug = channelSlug(name);
    RestQuery query = RestQuery::from("channels")
                          .update(QJsonObject{{"name", slug}})
                          .eq("id", channelId)
                          .select("*")
                          .single();
    const ServiceResult result = co_await run(std::move(query));
    raiseDatabaseError(result.error);
    co_return decode::channel(result.data);
}

QCoro::Task<void> HostedBackend::setChannelCategory(QString channelId, std::optional<QString> categoryId) {
    // No category id is sent as null, which takes the channel out of its category.
    const QJsonValue value = categoryId ? QJsonValue(*categoryId) : QJsonValue(QJsonValue::Null);
    RestQuery query =
        RestQuery::from("channels").update(QJsonObject{{"category_id", value}}).eq("id", channelId);
    const ServiceResult result = co_await run(std::move(query));
    raiseDatabaseError(result.error);
}

QCoro::Task<void> HostedBackend::deleteChannel(QString channelId) {
    RestQuery query = RestQuery::from("channels").remove().eq("id", channelId);
    const ServiceResult result = co_await run(std::move(query));
    raiseDatabaseError(result.error);
}

QCoro::Task<void> HostedBackend::reorderChannels(QString serverId, QStringList channelIds) {
    RestQuery query = RestQuery::rpc(
        "reorder_channels", QJsonObject{{"sid", serverId}, {"ids", QJsonArray::fromStringList(channelIds)}});
    const ServiceResult result = co_await run(std::move(query));
    // raiseWithSchemaHint rather than raiseDatabaseError, so a failure here goes through the
    // schema-hint path.
    raiseWithSchemaHint(result.error);
}

QCoro::Task<void> HostedBackend::reorderCategories(QString serverId, QStringList categoryIds) {
    RestQuery query =
        RestQuery::rpc("reorder_categories",
                       QJsonObject{{"sid", serverId}, {"ids", QJsonArray::fromStringList(categoryIds)}});
    const ServiceResult result = co_await run(std::move(query));
    raiseWithSchemaHint(result.error);
}

Subscription HostedBackend::onServerActivity(QString serverId, std::function<void()> callback) {
    ChannelConfig config;
    // One filter serves all four tables, so every table must have a server_id column.
    const QString filter = QStringLiteral("server_id=eq.") + serverId;
    for (const char* table : {"channels", "channel_categories", "server_members", "server_bans"})
        config.changes.append(ChangeBinding{QStringLiteral("*"), QString::fromLatin1(table), filter});
    ChannelHandlers handlers;
    // The change itself is dropped; the listener is only told that something on the server changed
    // and must reload.
    handlers.onChange = [callback](const PostgresChange&) { callback(); };
    std::shared_ptr<RealtimeChannel> channel =
        m_client->realtime().open(QStringLiteral("server-") + serverId, config, handlers);
    // The Subscription owns the only reference kept here; releasing it resets the pointer and lets
    // the live channel go.
    return Subscription([channel]() mutable { channel.reset(); });
}

QCoro::Task<MessagePage> HostedBackend::listMessages(QString channelId, std::optional<QString> before) {
    // Builds the query for either column list, so the fallback keeps the same filters, order,
    // limit and cursor.
    auto page = [&](const QString& select) {
        RestQuery query = RestQuery::from("messages")
                              .select(select)
                              .eq("channel_id", channelId)
                              .isNull("deleted_at")
                              .order("created_at", Order::Descending)
                              .limit(kPageSize);
        if (before)
            query.lt("created_at", *before);
        return query;
    };
    RestQuery full = page(kFullMessageSelect);
    ServiceResult result = co_await run(std::move(full));
    if (matches(SchemaUpdate::Version02, result.error)) {
        RestQuery plain = page(kPlainMessageSelect);
        result = co_await run(std::move(plain));
    }
    raiseDatabaseError(result.error);
    QList<Message> messages;
    const QJsonArray rows = result.data.toArray();
    for (const QJsonValue& row : rows)
        messages.append(decode::message(row));
    // The rows come newest first; reversing gives oldest-to-newest order for display, e.g. times
    // 10:03, 10:02, 10:01 become 10:01, 10:02, 10:03.
    std::reverse(messages.begin(), messages.end());
    MessagePage answer;
    answer.messages = co_await signAttachments(std::move(messages));
    // Counted on the raw rows: 40 rows means more may exist. When exactly 40 remain, the next call
    // gets 0 rows and hasMore is false.
    answer.hasMore = rows.size() == kPageSize;
    co_return answer;
}

QCoro::Task<Message> HostedBackend::sendMessage(QString channelId, QString text, QList<OutgoingFile> files) {
    for (const OutgoingFile& file : files) {
        // Every size is checked before anything is read or uploaded, so one large file stops the
        // send before any upload.
        if (file.blob.size() > kMaxFileBytes)
            throw BackendError(QStringLiteral("Each file can be up to 50 MB."));
    }
    // The second argument says whether files are attached, so checkMessageWithFiles can take that
    // into account.
    const QString content = checkMessageWithFiles(text, !files.isEmpty());
    const QString userId = co_await currentUserId();
    RestQuery channelQuery =
        RestQuery::from("channels").select("id, server_id, kind").eq("id", channelId).single();
    const ServiceResult channel = co_await run(std::move(channelQuery));

    // Reading kind fails on a schema before version 0.2, which is how such a database is
    // recognized here.
    if (matches(SchemaUpdate::Version02, channel.error)) {
        // A database before version 0.2: text only.
        if (!files.isEmpty())
            raiseUpdateMessage(SchemaUpdate::Version02);
        // The old schema path: a text-only insert read back with the plain select, since there is
        // no attachments table to join.
        RestQuery insert =
            RestQuery::from("messages")
                .insert(QJsonObject{{"channel_id", channelId}, {"author_id", userId}, {"content", content}})
                .select(kPlainMessageSelect)
                .single();
        const ServiceResult sent = co_await run(std::move(insert));
        raiseDatabaseError(sent.error);
        co_return decode::message(sent.data);
    }
    raiseDatabaseError(channel.error);
    const QJsonObject channelRow = decode::object(channel.data);
    // stored::channelKind reads the kind column; the branches below compare it with "voice" and
    // "text".
    const QString kind = stored::channelKind(channelRow.value("kind"));
    if (kind == QLatin1String("voice"))
        throw BackendError(QStringLiteral("Voice channels use the voice button, not text."));
    const QString serverId = decode::requiredText(channelRow, "server_id", QStringLiteral("a server"));

    QJsonArray attachmentRows;
    for (const OutgoingFile& file : files) {
        // Only the MIME prefix decides: "image/gif" counts as an image and "video/webm" as a
        // video.
        const bool image = file.mimeType.startsWith(QLatin1String("image/"));
        const bool video = file.mimeType.startsWith(QLatin1String("video/"));
        // In a text channel only images pass; other non-voice kinds also take videos.
        if (kind == QLatin1String("text") && !image)
            throw BackendError(QStringLiteral("Text channels can only take photos."));
        if (!image && !video)
            throw BackendError(QStringLiteral("Choose a photo or a video."));
        // Path is server/channel/uploader/uuid.ext, e.g. s/c/u/<uuid>.jpg for "image/jpeg", so
        // files are grouped by server, channel and uploader.
        const QString path = QStringLiteral("%1/%2/%3/%4.%5")
                                 .arg(serverId, channelId, userId, newUuid(), extensionFor(file.mimeType));
        // Each upload is awaited before the next file is checked, so files are stored one at a
        // time in list order.
        const ServiceResult stored =
            co_await m_client->storage().upload("media", path, file.blob, file.mimeType);
        raiseDatabaseError(stored.error);
        // Rows are built now but inserted only once the message id exists; each needs message_id,
        // which is added below.
        attachmentRows.append(QJsonObject{{"channel_id", channelId},
                                          {"uploader_id", userId},
                                          {"storage_path", path},
                                          {"mime_type", file.mimeType},
                                          {"byte_size", double(file.blob.size())},
                                          {"spoiler", file.spoiler && image}});
    }

    RestQuery insert =
        RestQuery::from("messages")
            .insert(QJsonObject{{"channel_id", channelId}, {"author_id", userId}, {"content", content}})
            .select("id")
            .single();
    const ServiceResult inserted = co_await run(std::move(insert));
    raiseDatabaseError(inserted.error);
    const QString messageId =
        decode::requiredText(decode::object(inserted.data), "id", QStringLiteral("a message"));
    if (!attachmentRows.isEmpty()) {
        // QJsonValueRef writes each changed object back into the array in place.
        for (QJsonValueRef row : attachmentRows) {
            QJsonObject withMessage = row.toObject();
            withMessage.insert("message_id", messageId);
            row = withMessage;
        }
        // All attachment rows go in one insert.
        RestQuery attach = RestQuery::from("message_attachments").insert(attachmentRows);
        const ServiceResult attached = co_await run(std::move(attach));
        raiseDatabaseError(attached.error);
    }
    // Read back with the full select so the answer carries author and attachments, which the bare
    // insert did not return.
    RestQuery readBack = RestQuery::from("messages").select(kFullMessageSelect).eq("id", messageId).single();
    const ServiceResult message = co_await run(std::move(readBack));
    raiseDatabaseError(message.error);
    QList<Message> sent{decode::message(message.data)};
    QList<Message> signedMessages = co_await signAttachments(std::move(sent));
    // One message in, one out, so first() holds the sent message.
    co_return signedMessages.first();
}

QCoro::Task<Message> HostedBackend::editMessage(QString messageId, QString text) {
    // checkMessageText, not checkMessageWithFiles, so an edit is checked as text alone whatever
    // files the message has.
    const QString content = checkMessageText(text);
    RestQuery query = RestQuery::from("messages")
                          .update(QJsonObject{{"content", content}})
                          .eq("id", messageId)
                          .select(kFullMessageSelect)
                          .single();
    const ServiceResult result = co_await run(std::move(query));
    raiseDatabaseError(result.error);
    QList<Message> edited{decode::message(result.data)};
    QList<Message> signedMessages = co_await signAttachments(std::move(edited));
    co_return signedMessages.first();
}

QCoro::Task<void> HostedBackend::deleteMessage(QString messageId) {
    RestQuery query = RestQuery::from("messages")
                          .update(QJsonObject{{"deleted_at", isoTimestamp(QDateTime::currentDateTimeUtc())},
                                              {"content", QString()}})
                          .eq("id", messageId);
    const ServiceResult result = co_await run(std::move(query));
    raiseDatabaseError(result.error);
}

Subscription HostedBackend::onMessages(QString channelId,
                                       std::function<void(const MessageChange&)> callback) {
    // Held strongly by the returned Subscription and weakly by the change handler, so the handler
    // never keeps the watch alive.
    auto watch = std::make_shared<MessagesWatch>();
    watch->callback = std::move(callback);
    std::weak_ptr<MessagesWatch> weak = watch;
    ChannelConfig config;
    config.changes = {ChangeBinding{QStringLiteral("*"), QStringLiteral("messages"),
                                    QStringLiteral("channel_id=eq.") + channelId}};
    ChannelHandlers handlers;
    handlers.onChange = [this, weak](const PostgresChange& change) {
        auto current = weak.lock();
        // After the Subscription is released, notices still arriving are ignored.
        if (!current || !current->active)
            return;
        const QJsonObject& row = change.record;
        // A delete carries only the old row's key: nothing but its id is read.
        const bool gone =
            change.type == QLatin1String("DELETE") ||
            (row.value("deleted_at").isString() && !row.value("deleted_at").toString().isEmpty());
        if (gone) {
            // An update carries the id in the new record; a delete only in oldRecord.
            const QString id = row.value("id").isString() ? row.value("id").toString()
                                                          : change.oldRecord.value("id").toString();
            // With no id at all there is nothing to remove, so the notice is dropped.
            if (!id.isEmpty())
                current->callback(MessageChange::remove(id));
            return;
        }
        const QString id = row.value("id").toString();
        if (id.isEmpty())
            return;
        // Read the whole message (author, files, signed addresses); a failed read drops the notice.
        [](HostedBackend* backend, std::weak_ptr<int> alive, std::weak_ptr<MessagesWatch> weakWatch,
           QString messageId) -> QCoro::Task<void> {
            try {
                RestQuery query =
                    RestQuery::from("messages").select(kFullMessageSelect).eq("id", messageId).maybeSingle();
                const ServiceResult result = co_await backend->run(std::move(query));
                // m_alive's weak copy expiring means the backend is gone, so nothing more is
                // touched through backend.
                if (alive.expired() || !result.ok() || !result.data.isObject())
                    co_return;
                QList<Message> read{decode::message(result.data)};
                QList<Message> signedMessages = co_await backend->signAttachments(std::move(read));
                auto current = weakWatch.lock();
                // Checked again after the signing wait, since the backend or the subscription may
                // have gone meanwhile.
                if (alive.expired() || !current || !current->active)
                    co_return;
                const Message& message = signedMessages.first();
                // A row deleted between the notice and the read is reported as a removal, not an
                // update.
                current->callback(message.deletedAt ? MessageChange::remove(message.id)
                                                    : MessageChange::upsert(message));
            } catch (const std::exception&) {
                // Dropped without a report: the view keeps what it had.
            }
        }(this, m_alive, weak, id);
    };
    std::shared_ptr<RealtimeChannel> channel =
        m_client->realtime().open(QStringLiteral("messages-") + channelId, config, handlers);
    // Clearing active first silences reads already in flight before the live channel is released.
    return Subscription([watch, channel]() mutable {
        watch->active = false;
        channel.reset();
    });
}

} // namespace tavrel::hosted
