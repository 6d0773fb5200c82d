#include "NoticesPageModel.h"

#include "AppContext.h"
#include "AuthContext.h"
#include "DisplayHelpers.h"
#include "FailureOf.h"
#include "FriendlyError.h"
#include "Router.h"
#include "Rules.h"
#include "Time.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QQmlInfo>

namespace tavrel {

namespace {
Q_LOGGING_CATEGORY(lcNotices, "tavrel.screens.notices")
} // namespace

NoticesPageModel::NoticesPageModel(QObject* parent) : QObject(parent) {
    connect(&m_notices, &QAbstractItemModel::rowsInserted, this, &NoticesPageModel::listChanged);
    connect(&m_notices, &QAbstractItemModel::rowsRemoved, this, &NoticesPageModel::listChanged);
}

void NoticesPageModel::setApp(AppContext* app) {
    if (app == m_app)
        return;
    m_app = app;
    emit appChanged();
}

void NoticesPageModel::componentComplete() {
    const std::optional<QString> failure = failureOf([this] { start(); });
    if (!failure)
        return;
    qmlWarning(this) << *failure;
    setError(*failure);
    emit notice(*failure);
}

void NoticesPageModel::start() {
    if (m_started)
        return;
    AppContext::require(m_app).auth();
    m_started = true;
    runLoad();
}

QCoro::Task<void> NoticesPageModel::runLoad() {
    Backend* backend = nullptr;
    if (const auto failure = failureOf([&] { backend = &AppContext::require(m_app).auth().backend(); })) {
        setError(*failure);
        co_return;
    }
    QPointer<NoticesPageModel> self(this);
    try {
        QList<Notice> notices = co_await backend->listNotices();
        if (!self)
            co_return;
        m_notices.update(notices);
        setError({});
        emit loaded();
    } catch (...) {
        const QString message = friendlyError(std::current_exception());
        if (self)
            setError(message);
    }
}

QCoro::Task<void> NoticesPageModel::runOpen(QString noticeId) {
    const Notice* notice = m_notices.notice(noticeId);
    if (!notice || notice->readAt || !m_app || !m_app->authObject())
        co_return;
    Backend& backend = m_app->auth().backend();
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

void NoticesPageModel::goBack() {
    if (const auto failure =
            failureOf([this] { AppContext::require(m_app).router().push(QStringLiteral("/")); }))
        setError(*failure);
}

void NoticesPageModel::setError(const QString& text) {
    if (text == m_errorText)
        return;
    m_errorText = text;
    emit errorTextChanged();
}

} // namespace tavrel
