/*
 * Exposes the loaded notices to QML as rows keyed by notice id, with roles for the id, the body,
 * an unread flag and a "New" or "Read" line with the time. update builds a fresh row list from the
 * notices as given. markRead copies the current rows, stamps the matching one and hands the whole
 * list back to replaceRows.
 */
#include "NoticeListModel.h"

#include "DisplayHelpers.h"
#include "FriendlyError.h"
#include "Rules.h"

namespace tavrel {

QVariant NoticeListModel::data(const QModelIndex& index, int role) const {
    const NoticeRow* row = rowAt(index);
    if (!row)
        return {};
    const Notice& notice = row->notice;
    switch (role) {
    case IdRole:
        return notice.id;
    case Qt::DisplayRole:
    case BodyRole:
        return notice.body;
    case UnreadRole:
        // Unread means readAt holds no value; markRead gives it one.
        return !notice.readAt.has_value();
    case StateLineRole:
        // For example, an unread notice gives "New · " followed by its formatted creation time.
        return (notice.readAt ? QStringLiteral("Read") : QStringLiteral("New")) + QStringLiteral(" · ") +
               formatTimestamp(notice.createdAt);
    }
    return {};
}

QHash<int, QByteArray> NoticeListModel::roleNames() const {
    return {{IdRole, "noticeId"}, {BodyRole, "body"}, {UnreadRole, "unread"}, {StateLineRole, "stateLine"}};
}

void NoticeListModel::update(const QList<Notice>& notices) {
    QList<NoticeRow> next;
    next.reserve(notices.size());
    for (const Notice& notice : notices)
        next.append(NoticeRow{notice});
    replaceRows(std::move(next));
}

// Linear scan by id; returns null for an id not in the list.
const Notice* NoticeListModel::notice(const QString& id) const {
    for (const NoticeRow& row : rows()) {
        if (row.notice.id == id)
            return &row.notice;
    }
    return nullptr;
}

void NoticeListModel::markRead(const QString& id, const QString& readAt) {
    // Works on a copy and hands the whole list back to replaceRows; an unknown id leaves every row
    // as it was.
    QList<NoticeRow> next = rows();
    for (NoticeRow& row : next) {
        if (row.notice.id == id)
            row.notice.readAt = readAt;
    }
    replaceRows(std::move(next));
}

} // namespace tavrel
