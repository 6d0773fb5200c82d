/*
 * Keeps a channel's loaded messages as entries sorted by createdAt and then id, and derives the
 * visible rows from them. Every change to the entries goes through merge, upsert, remove,
 * addPending, resolvePending, setSendState or setViewer, and each ends in rebuild. rebuild
 * recomputes the row list from scratch and hands it to replaceRows. The entries hold per-message
 * values worked out once in entryOf, such as the parsed time, the HTML and the attachment maps.
 * The rows add values that depend on the viewer and on the previous visible row. indexOfId and
 * idAt search the rows, not the entries.
 */
#include "MessageListModel.h"

#include "DisplayHelpers.h"
#include "MemberListModel.h"
#include "Mentions.h"
#include "Time.h"

#include <QRegularExpression>

#include <algorithm>

namespace tavrel {

namespace {

// Sort order for m_entries: createdAt compared as strings, with the id as tie-break, so two
// messages with the same createdAt and ids "a" and "b" keep "a" first and the order never depends
// on insertion.
bool before(const MessageEntry& a, const MessageEntry& b) {
    if (a.message.createdAt != b.message.createdAt)
        return a.message.createdAt < b.message.createdAt;
    return a.message.id < b.message.id;
}

// "available" needs a present and non-empty url, and "spoiler" is only honoured for image MIME
// types, so a spoiler flag on any other file yields false.
QVariantMap attachmentMap(const Attachment& attachment) {
    const bool image = attachment.mimeType.startsWith(QLatin1String("image/"));
    return {{QStringLiteral("id"), attachment.id},
            {QStringLiteral("url"), attachment.url.value_or(QString())},
            {QStringLiteral("available"), attachment.url.has_value() && !attachment.url->isEmpty()},
            {QStringLiteral("mimeType"), attachment.mimeType},
            {QStringLiteral("isImage"), image},
            {QStringLiteral("spoiler"), image && attachment.spoiler}};
}

} // namespace

// Walks the address matches left to right, keeping done as the end of the text already emitted;
// the plain text between matches is escaped, and each accepted address becomes an anchor whose
// href and label are both escaped.
QString messageHtml(const QString& text) {
    static const QRegularExpression address(QStringLiteral(R"((?:https?://|mailto:)[^\s<>"]+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    // Newlines become <br> only after escaping, so the inserted tags are not themselves escaped.
    auto escaped = [](const QString& part) {
        return part.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    };
    QString html;
    html.reserve(text.size() + 16);
    qsizetype done = 0;
    for (auto it = address.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        QString link = match.captured();
        // Closing punctuation after an address belongs to the sentence.
        while (!link.isEmpty() && QStringLiteral(".,;:!?)]}'").contains(link.back()))
            link.chop(1);
        if (link.endsWith(QLatin1Char(':')) || link.endsWith(QLatin1String("//")))
            continue;
        html += escaped(text.mid(done, match.capturedStart() - done));
        html += QStringLiteral("<a href=\"") + link.toHtmlEscaped() + QStringLiteral("\">") +
                link.toHtmlEscaped() + QStringLiteral("</a>");
        // done advances by the trimmed length, not the match length, so trailing punctuation such
        // as ")." is emitted as escaped text after the link.
        done = match.capturedStart() + link.size();
    }
    html += escaped(text.mid(done));
    return html;
}

// count is rowCount, so it is announced whenever replaceRows inserts or removes rows.
MessageListModel::MessageListModel(QObject* parent) : KeyedListModel(parent) {
    connect(this, &QAbstractItemModel::rowsInserted, this, &MessageListModel::countChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &MessageListModel::countChanged);
}

// rowAt gives null for an index outside the rows; DisplayRole and ContentRole both return the
// plain content.
QVariant MessageListModel::data(const QModelIndex& index, int role) const {
    const MessageRow* row = rowAt(index);
    if (!row)
        return {};
    switch (role) {
    case IdRole:
        return row->id;
    case AuthorIdRole:
        return row->authorId;
    case AuthorNameRole:
        return row->authorName;
    case AvatarUrlRole:
        return row->avatarUrl;
    case NameColorRole:
        return row->nameColor;
    case AuthorOwnsRole:
        return row->authorOwns;
    case OwnRole:
        return row->own;
    case TimeRole:
        return row->time;
    case Qt::DisplayRole:
    case ContentRole:
        return row->content;
    case HtmlRole:
        return row->html;
    case EditedRole:
        return row->edited;
    case PendingRole:
        return row->pending;
    case FailedRole:
        return row->failed;
    case ContinuesRole:
        return row->continues;
    case MentionsMeRole:
        return row->mentionsMe;
    case AttachmentsRole:
        return row->attachments;
    }
    return {};
}

QHash<int, QByteArray> MessageListModel::roleNames() const {
    return {{IdRole, "messageId"},
            {AuthorIdRole, "authorId"},
            {AuthorNameRole, "authorName"},
            {AvatarUrlRole, "avatarUrl"},
            {NameColorRole, "nameColor"},
            {AuthorOwnsRole, "authorOwns"},
            {OwnRole, "own"},
            {TimeRole, "time"},
            {ContentRole, "content"},
            {HtmlRole, "html"},
            {EditedRole, "edited"},
            {PendingRole, "pending"},
            {FailedRole, "failed"},
            {ContinuesRole, "continues"},
            {MentionsMeRole, "mentionsMe"},
            {AttachmentsRole, "attachments"}};
}

std::optional<MessageEntry> MessageListModel::entry(const QString& id) const {
    for (const MessageEntry& entry : m_entries) {
        if (entry.message.id == id)
            return entry;
    }
    return std::nullopt;
}

// The scan relies on m_entries being oldest first, so the first entry that is not pending is the
// oldest one.
std::optional<QString> MessageListModel::oldestStoredTime() const {
    for (const MessageEntry& entry : m_entries) {
        if (!entry.pending)
            return entry.message.createdAt;
    }
    return std::nullopt;
}

// Name colours come only from members who have a highest role; anyone else is missing from
// m_nameColors and gets an empty colour. A rebuild follows because own, authorOwns, mentionsMe and
// blocking all depend on the viewer.
void MessageListModel::setViewer(MessageViewer viewer) {
    m_viewer = std::move(viewer);
    m_nameColors.clear();
    for (const Member& member : std::as_const(m_viewer.members)) {
        if (const auto role = MemberListModel::highestRole(member))
            m_nameColors.insert(member.userId, role->color);
    }
    rebuild();
}

MessageEntry MessageListModel::entryOf(const Message& message) {
    MessageEntry entry;
    entry.message = message;
    const auto created = parseTimestamp(message.createdAt);
    // An unparsable createdAt gives 0 ms, so a neighbouring parsed message is far apart in time
    // and never continues from it.
    entry.createdMs = created ? created->toMSecsSinceEpoch() : 0;
    entry.time = formatTimestamp(message.createdAt);
    entry.html = messageHtml(message.content);
    for (const Attachment& attachment : message.attachments)
        entry.attachments.append(attachmentMap(attachment));
    return entry;
}

// Taking out any entry with the same id first keeps ids unique; upper_bound needs m_entries
// already sorted by before, and it places the entry after any equal keys.
void MessageListModel::insertSorted(MessageEntry entry) {
    takeOut(entry.message.id);
    const auto at = std::upper_bound(m_entries.begin(), m_entries.end(), entry, before);
    m_entries.insert(at, std::move(entry));
}

bool MessageListModel::takeOut(const QString& id) {
    return m_entries.removeIf([&](const MessageEntry& entry) { return entry.message.id == id; }) > 0;
}

void MessageListModel::merge(const QList<Message>& messages) {
    QSet<QString> incoming;
    for (const Message& message : messages)
        incoming.insert(message.id);
    // Existing entries with incoming ids are dropped before the incoming ones are appended, so an
    // incoming message replaces the old copy instead of sitting beside it.
    m_entries.removeIf([&](const MessageEntry& entry) { return incoming.contains(entry.message.id); });
    for (const Message& message : messages)
        m_entries.append(entryOf(message));
    // A stable sort keeps the relative order of entries that compare equal.
    std::stable_sort(m_entries.begin(), m_entries.end(), before);
    rebuild();
}

void MessageListModel::upsert(const Message& message) {
    insertSorted(entryOf(message));
    rebuild();
}

void MessageListModel::remove(const QString& id) {
    if (takeOut(id))
        rebuild();
}

// The entry is remade from its message so the derived fields are filled in; only the retry text
// and files are carried over from the caller's entry.
void MessageListModel::addPending(MessageEntry entry) {
    MessageEntry made = entryOf(entry.message);
    made.pending = true;
    made.failed = false;
    made.text = std::move(entry.text);
    made.files = std::move(entry.files);
    insertSorted(std::move(made));
    rebuild();
}

// The pending id differs from the stored id, so the pending entry is removed explicitly.
// insertSorted also drops a copy of the stored message that already arrived through upsert, so it
// is not shown twice.
void MessageListModel::resolvePending(const QString& pendingId, const Message& stored) {
    takeOut(pendingId);
    insertSorted(entryOf(stored));
    rebuild();
}

// An unknown id changes nothing and causes no rebuild.
void MessageListModel::setSendState(const QString& pendingId, bool pending, bool failed) {
    for (MessageEntry& entry : m_entries) {
        if (entry.message.id == pendingId) {
            entry.pending = pending;
            entry.failed = failed;
            rebuild();
            return;
        }
    }
}

// Searches the visible rows, so a deleted message or one from a blocked author gives -1.
int MessageListModel::indexOfId(const QString& id) const {
    const QList<MessageRow>& all = rows();
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (all.at(i).id == id)
            return int(i);
    }
    return -1;
}

QString MessageListModel::idAt(int row) const {
    return row >= 0 && row < rows().size() ? rows().at(row).id : QString();
}

// previous is the last visible entry, or null for the first row.
MessageRow MessageListModel::rowFor(const MessageEntry& entry, const MessageEntry* previous) const {
    const Message& message = entry.message;
    MessageRow row;
    row.id = message.id;
    row.authorId = message.authorId;
    row.authorName = message.author.displayName;
    row.avatarUrl = message.author.avatarUrl.value_or(QString());
    row.nameColor = m_nameColors.value(message.authorId);
    // An empty viewer id never matches, so a message with an empty authorId is not marked as the
    // owner's or as our own.
    row.authorOwns = !m_viewer.ownerId.isEmpty() && message.authorId == m_viewer.ownerId;
    row.own = !m_viewer.selfId.isEmpty() && message.authorId == m_viewer.selfId;
    row.time = entry.time;
    row.content = message.content;
    row.html = entry.html;
    row.edited = message.editedAt.has_value();
    row.pending = entry.pending;
    row.failed = entry.failed;
    // For example, a previous createdMs of 1,000,000 and a current one of 1,290,000 differ by
    // 290,000 < 300,000, so the row continues; at 1,300,000 the difference is not below the limit
    // and a header shows.
    row.continues = previous && previous->message.authorId == message.authorId &&
                    entry.createdMs - previous->createdMs < continuationMs;
    // Our own messages and empty content never count as mentioning us.
    row.mentionsMe = !message.content.isEmpty() && !row.own &&
                     mentionsMember(message.content, m_viewer.selfName, m_viewer.selfRoles, row.authorOwns);
    row.attachments = entry.attachments;
    return row;
}

// previous advances only on rows that are kept, so a deleted or blocked message between two
// messages from one author does not break continuation. std::as_const keeps the QList from
// detaching, so the previous pointer into m_entries stays valid during the loop.
void MessageListModel::rebuild() {
    QList<MessageRow> next;
    next.reserve(m_entries.size());
    const MessageEntry* previous = nullptr;
    for (const MessageEntry& entry : std::as_const(m_entries)) {
        if (entry.message.deletedAt || m_viewer.blockedIds.contains(entry.message.authorId))
            continue;
        next.append(rowFor(entry, previous));
        previous = &entry;
    }
    replaceRows(std::move(next));
}

} // namespace tavrel
