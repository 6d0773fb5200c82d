#pragma once

// What the community pages' view models share: the app they work in, the page's error line, the
// sentence for the layout's banner, starting once when QML has set the page up, and the way back to
// the chat.

#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavrel {

// Classes built on this one name it with its namespace (": public tavrel::CommunityPageModel"): Qt
// 6.4's type registrar finds a base class for QML only by its full name.

class AppContext;
class AuthContext;
class Backend;

class CommunityPageModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_NAMED_ELEMENT(CommunityPageModel)
    QML_UNCREATABLE("the base of the community pages' view models")
    Q_INTERFACES(QQmlParserStatus)
    Q_MOC_INCLUDE("AppContext.h")
    Q_PROPERTY(tavrel::AppContext* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)

public:
    explicit CommunityPageModel(QObject* parent = nullptr);

    AppContext* app() const { return m_app; }
    void setApp(AppContext* app);
    QString errorText() const { return m_errorText; }

    // Starts the page once (QML calls it when the page is set up); throws std::logic_error without
    // an app.
    void start();
    void classBegin() override {}
    // Starts the page; a failure shows in the error line and the banner.
    void componentComplete() override;

    // Back to the chat ("/").
    Q_INVOKABLE void goBack();

signals:
    void appChanged();
    void errorTextChanged();
    // A sentence for the layout's banner.
    void notice(const QString& text);

protected:
    // What the page does when it starts, with the signed-in person's context.
    virtual void opened(AuthContext& auth) = 0;
    // The signed-in profile is the platform moderator.
    bool signedInModerator() const;
    // The backend, or nothing with the error line saying why.
    Backend* backendOrShow();
    void setError(const QString& text);

private:
    AppContext* m_app = nullptr;
    QString m_errorText;
    bool m_started = false;
};

} // namespace tavrel
