#pragma once

// The notices page: the replies the moderator sent the person, each marked read where it stands
// when pressed. Nothing refreshes by itself while the page is open.

#include "NoticeListModel.h"

#include <QCoroTask>
#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavrel {

class AppContext;

class NoticesPageModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_MOC_INCLUDE("AppContext.h")
    Q_PROPERTY(tavrel::AppContext* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(tavrel::NoticeListModel* notices READ notices CONSTANT)
    Q_PROPERTY(bool empty READ empty NOTIFY listChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)

public:
    explicit NoticesPageModel(QObject* parent = nullptr);

    AppContext* app() const { return m_app; }
    void setApp(AppContext* app);
    NoticeListModel* notices() { return &m_notices; }
    bool empty() const { return m_notices.rowCount() == 0; }
    QString errorText() const { return m_errorText; }

    // Loads the notices; QML calls it once the page is set up.
    void start();
    void classBegin() override {}
    void componentComplete() override;

    QCoro::Task<void> runLoad();
    // Marks an unread notice read; a read one, or a failed mark, changes nothing.
    QCoro::Task<void> runOpen(QString noticeId);

    Q_INVOKABLE void open(const QString& noticeId) { runOpen(noticeId); }
    Q_INVOKABLE void goBack();

signals:
    void appChanged();
    void listChanged();
    void errorTextChanged();
    void loaded();
    // A sentence for the layout's banner.
    void notice(const QString& text);

private:
    void setError(const QString& text);

    AppContext* m_app = nullptr;
    NoticeListModel m_notices;
    QString m_errorText;
    bool m_started = false;
};

} // namespace tavrel
