#include "NoticesPageModel.h"

#include "AppContext.h"
#include "AuthContext.h"
#include "DisplayHelpers.h"
#include "FriendlyError.h"
#include "Rules.h"
#include "Time.h"

#include <QLoggingCategory>
#include <QPointer>

namespace tavrel {

namespace {
Q_LOGGING_CATEGORY(lcNotices, "tavrel.screens.notices")
} // namespace

NoticesPageModel::NoticesPageModel(QObject* parent) : CommunityPageModel(parent) {
    connect(&m_notices, &QAbstractItemModel::rowsInserted, this, &NoticesPageModel::listChanged);
    connect(&m_notices, &QAbstractItemModel::rowsRemoved, this, &NoticesPageModel::listChanged);
}

void NoticesPageModel::opened(AuthContext&) {
    runLoad();
}

QCoro::Task<void> NoticesPageModel::runLoad() {
    Backend* backend = backendOrShow();
    if (!backend)
        co_return;
    QPointer<NoticesPageModel> self(this);
    const quint64 serial = ++m_loadSerial;
    // Only the newest load is shown: the answer or failure of one a later load overtook is dropped
    // (it may speak for a session that has ended since).
    try {
        QList<Notice> notices = co_await backend->listNotices();
        if (!self || serial != m_loadSerial)
            co_return;
        m_notices.update(notices);
        setError({});
        emit loaded();
    } catch (...) {
        const QString message = friendlyError(std::current_exception());
        if (self && serial == m_loadSerial)
            setError(message);
    }
}

QCoro::Task<void> NoticesPageModel::runOpen(QString noticeId) {
    const Notice* notice = m_notices.notice(noticeId);
    if (!notice || notice->readAt || !app() || !app()->authObject())
        co_return;
    Backend& backend = app()->auth().backend();
    QPointer<NoticesPageModel> self(this);
    try {
        co_await backend.markNoticeRead(noticeId);
    } catch (...) {
        // The notice stays "New"; there is nothing more to say about it.
        qCInfo(lcNotices) << "notice not marked read:" << friendlyError(std::current_exception());
        co_return;
    }
    if (self)
        m_notices.markRead(noticeId, systemClock().nowIso());
}

} // namespace tavrel
