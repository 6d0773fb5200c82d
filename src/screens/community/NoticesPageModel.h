#pragma once

// The notices page: the replies the moderator sent the person, each marked read where it stands
// when pressed. Nothing refreshes by itself while the page is open.

#include "CommunityPageModel.h"
#include "NoticeListModel.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavrel {

class NoticesPageModel : public tavrel::CommunityPageModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavrel::NoticeListModel* notices READ notices CONSTANT)
    Q_PROPERTY(bool empty READ empty NOTIFY listChanged)

public:
    explicit NoticesPageModel(QObject* parent = nullptr);

    NoticeListModel* notices() { return &m_notices; }
    bool empty() const { return m_notices.rowCount() == 0; }

    QCoro::Task<void> runLoad();
    // Marks an unread notice read; a read one, or a failed mark, changes nothing.
    QCoro::Task<void> runOpen(QString noticeId);

    Q_INVOKABLE void open(const QString& noticeId) { runOpen(noticeId); }

signals:
    void listChanged();
    void loaded();

protected:
    // Loads the notices.
    void opened(AuthContext& auth) override;

private:
    NoticeListModel m_notices;
    quint64 m_loadSerial = 0;
};

} // namespace tavrel
