#pragma once

// The loaded messages of one channel and the rows a channel view shows of them.
//
// Every loaded message is kept, in order of createdAt then id, with our own sends that are still
// pending or have failed. The rows are the visible messages only: not deleted, and the author not
// blocked. A row continues the row before it when both have the same author and it was written
// less than five minutes later; a continuing row shows no header. Rows follow the loaded messages
// with fine-grained signals, so a list view keeps its place and its delegates.

#include "KeyedListModel.h"
#include "Records.h"

#include <QSet>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavrel {

// A loaded message, with what our own send of it needs.
struct MessageEntry {
    Message message;
    bool pending = false;
    bool failed = false;
    // Kept while pending or failed, so a failed send can be tried again without losing anything.
    QString text;
    QList<OutgoingFile> files;
    // Worked out once per message.
    qint64 createdMs = 0;
    QString time;
    QString html;
    QVariantList attachments;
};

struct MessageRow {
    QString id;
    QString authorId;
    QString authorName;
    QString avatarUrl;
    QString nameColor; // empty: the normal text colour
    bool authorOwns = false;
    bool own = false;
    QString time;
    QString content;
    QString html; // the content as rich text: escaped, with links
    bool edited = false;
    bool pending = false;
    bool failed = false;
    bool continues = false;
    bool mentionsMe = false;
    QVariantList attachments;

    QString key() const { return id; }
    bool operator==(const MessageRow&) const = default;
};

// Who is looking, and the facts of the server that rows depend on.
struct MessageViewer {
    QString selfId;
    QString selfName;
    QList<ServerRole> selfRoles;
    QString ownerId;
    QList<Member> members;
    QSet<QString> blockedIds;
};

class MessageListModel : public KeyedListModel<MessageRow> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the channel view model.")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
public:
    static constexpr qint64 continuationMs = 300000;

    enum Role {
        IdRole = Qt::UserRole + 1,
        AuthorIdRole,
        AuthorNameRole,
        AvatarUrlRole,
        NameColorRole,
        AuthorOwnsRole,
        OwnRole,
        TimeRole,
        ContentRole,
        HtmlRole,
        EditedRole,
        PendingRole,
        FailedRole,
        ContinuesRole,
        MentionsMeRole,
        AttachmentsRole
    };

    explicit MessageListModel(QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<MessageEntry>& entries() const { return m_entries; }
    std::optional<MessageEntry> entry(const QString& id) const;
    // The createdAt of the oldest loaded message that is not our own pending send.
    std::optional<QString> oldestStoredTime() const;

    void setViewer(MessageViewer viewer);
    const MessageViewer& viewer() const { return m_viewer; }

    // Each puts the list in order again; an incoming message replaces any entry with its id.
    void merge(const QList<Message>& messages);
    void upsert(const Message& message);
    void remove(const QString& id);
    void addPending(MessageEntry entry);
    // The send of a pending entry ended: it gives way to the stored message.
    void resolvePending(const QString& pendingId, const Message& stored);
    void setSendState(const QString& pendingId, bool pending, bool failed);

    Q_INVOKABLE int indexOfId(const QString& id) const;
    Q_INVOKABLE QString idAt(int row) const;

signals:
    void countChanged();

private:
    static MessageEntry entryOf(const Message& message);
    void insertSorted(MessageEntry entry);
    bool takeOut(const QString& id);
    void rebuild();
    MessageRow rowFor(const MessageEntry& entry, const MessageEntry* previous) const;

    QList<MessageEntry> m_entries;
    MessageViewer m_viewer;
    QHash<QString, QString> m_nameColors; // user id -> colour of their highest role
};

// Message text as rich text that shows it exactly as typed: every character escaped, line breaks
// kept, and http, https and mailto addresses made links.
QString messageHtml(const QString& text);

} // namespace tavrel
