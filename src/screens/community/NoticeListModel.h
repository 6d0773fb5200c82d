#pragma once

// The person's notices, newest first as loaded, each "New" until it is read.

#include "KeyedListModel.h"
#include "Records.h"

#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavrel {

struct NoticeRow {
    Notice notice;

    QString key() const { return notice.id; }
    bool operator==(const NoticeRow&) const = default;
};

class NoticeListModel : public KeyedListModel<NoticeRow> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the notices page.")
public:
    enum Role { IdRole = Qt::UserRole + 1, BodyRole, UnreadRole, StateLineRole };

    using KeyedListModel::KeyedListModel;

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void update(const QList<Notice>& notices);
    const Notice* notice(const QString& id) const;
    // Shows the notice as read at the given time.
    void markRead(const QString& id, const QString& readAt);
};

} // namespace tavrel
