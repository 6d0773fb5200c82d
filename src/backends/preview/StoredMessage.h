#pragma once

#include "Records.h"

#include <QByteArray>
#include <QJsonObject>
#include <QSet>
#include <QString>

#include <memory>

namespace tavrel::preview {

class StoredMessage;
using StoredMessagePtr = std::shared_ptr<const StoredMessage>;

// One entry of the document's message list, immutable once made. It keeps the few fields that
// listing, paging and the rate limit look at, and the message's compact JSON text, which is both
// what the document stores and where the full record is read from when it is handed out.
class StoredMessage {
public:
    static StoredMessagePtr fromMessage(const Message& message);
    // `pool` shares the text of ids that many messages repeat (channel and author ids).
    static StoredMessagePtr fromJson(const QJsonObject& object, QSet<QString>* pool = nullptr);

    Message message() const; // attachments carry no address; the backend resolves them per run

    const QString& id() const { return m_id; }
    const QString& channelId() const { return m_channelId; }
    const QString& authorId() const { return m_authorId; }
    const QString& createdAt() const { return m_createdAt; }
    bool deleted() const { return m_deleted; }
    const QByteArray& json() const { return m_json; }

private:
    QString m_id;
    QString m_channelId;
    QString m_authorId;
    QString m_createdAt;
    bool m_deleted = false;
    QByteArray m_json;
};

} // namespace tavrel::preview
