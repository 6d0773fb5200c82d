/*
 * Builds the immutable message entries of the preview document and turns them back into full
 * records. Both constructors go through fromMessage, so every entry's JSON is the compact text
 * written from a Message, and message() parses that text again on each call. fromJson can also
 * share the text of repeated ids through a caller's pool.
 */
#include "StoredMessage.h"

#include "PreviewJson.h"

#include <QJsonDocument>

namespace tavrel::preview {

namespace {

// Hands back the pool's equal string when one exists, so many messages share one QString's
// storage; with no pool the text is returned as it came.
QString pooled(const QString& text, QSet<QString>* pool) {
    if (!pool)
        return text;
    auto it = pool->constFind(text);
    if (it != pool->constEnd())
        return *it;
    pool->insert(text);
    return text;
}

} // namespace

StoredMessagePtr StoredMessage::fromMessage(const Message& message) {
    auto stored = std::make_shared<StoredMessage>();
    stored->m_id = message.id;
    stored->m_channelId = message.channelId;
    stored->m_authorId = message.authorId;
    stored->m_createdAt = message.createdAt;
    stored->m_deleted = message.deletedAt.has_value();
    stored->m_json = QJsonDocument(json::write(message)).toJson(QJsonDocument::Compact);
    return stored;
}

StoredMessagePtr StoredMessage::fromJson(const QJsonObject& object, QSet<QString>* pool) {
    // Written back in normalised form, so the stored text always reads the same way it is listed.
    auto stored = std::const_pointer_cast<StoredMessage>(fromMessage(json::readMessage(object)));
    stored->m_channelId = pooled(stored->m_channelId, pool);
    stored->m_authorId = pooled(stored->m_authorId, pool);
    return stored;
}

Message StoredMessage::message() const {
    return json::readMessage(QJsonDocument::fromJson(m_json).object());
}

} // namespace tavrel::preview
