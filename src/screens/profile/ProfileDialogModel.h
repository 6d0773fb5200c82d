#pragma once

// "Your profile": the photo and display name, the appearance and chat density, the voice tones and
// mention notices switches, the sign-in e-mail and account id to copy, the people blocked with a way
// to unblock them, and the version. Each opening starts afresh; preferences apply at once.

#include "Records.h"
#include "Subscription.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace tavrel {

class AppContext;
class Backend;
class CommunityContext;
class Timers;

class ProfileDialogModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_MOC_INCLUDE("AppContext.h")
    Q_MOC_INCLUDE("CommunityContext.h")
    Q_PROPERTY(tavrel::AppContext* app READ app WRITE setApp NOTIFY setupChanged)
    Q_PROPERTY(tavrel::CommunityContext* community READ community WRITE setCommunity NOTIFY setupChanged)
    Q_PROPERTY(QString profileName READ profileName NOTIFY profileChanged)
    Q_PROPERTY(QString avatarUrl READ avatarUrl NOTIFY profileChanged)
    Q_PROPERTY(bool hasPhoto READ hasPhoto NOTIFY profileChanged)
    Q_PROPERTY(QString accountId READ accountId NOTIFY profileChanged)
    Q_PROPERTY(QString displayName READ displayName WRITE setDisplayName NOTIFY displayNameChanged)
    Q_PROPERTY(QString email READ email NOTIFY loaded)
    Q_PROPERTY(QVariantList blocked READ blocked NOTIFY loaded)
    Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged)
    Q_PROPERTY(bool working READ working NOTIFY stateChanged)
    Q_PROPERTY(bool savingName READ savingName NOTIFY stateChanged)
    Q_PROPERTY(QString choice READ choice NOTIFY preferencesChanged)
    Q_PROPERTY(QString density READ density NOTIFY preferencesChanged)
    Q_PROPERTY(bool soundsOn READ soundsOn NOTIFY preferencesChanged)
    Q_PROPERTY(bool noticesOn READ noticesOn NOTIFY preferencesChanged)
    Q_PROPERTY(bool emailCopied READ emailCopied NOTIFY copiedChanged)
    Q_PROPERTY(bool idCopied READ idCopied NOTIFY copiedChanged)
    Q_PROPERTY(QString accountIdHint READ accountIdHint NOTIFY setupChanged)
    Q_PROPERTY(QString versionLine READ versionLine NOTIFY setupChanged)

public:
    static constexpr int copiedMs = 1500;

    explicit ProfileDialogModel(QObject* parent = nullptr);
    // For tests: single-shot timers under the test's control.
    explicit ProfileDialogModel(Timers& timers, QObject* parent = nullptr);
    ~ProfileDialogModel() override;

    AppContext* app() const;
    void setApp(AppContext* app);
    CommunityContext* community() const;
    void setCommunity(CommunityContext* community);

    // Reads the preferences and the profile, and loads the e-mail and the blocked people.
    void start();
    void classBegin() override {}
    void componentComplete() override;

    QString profileName() const;
    QString avatarUrl() const;
    bool hasPhoto() const { return !avatarUrl().isEmpty(); }
    QString accountId() const;
    QString displayName() const { return m_displayName; }
    void setDisplayName(const QString& name);
    QString email() const { return m_email; }
    QVariantList blocked() const;
    QString errorText() const { return m_error; }
    bool working() const { return m_working; }
    bool savingName() const { return m_savingName; }
    QString choice() const;
    QString density() const;
    bool soundsOn() const { return m_soundsOn; }
    bool noticesOn() const { return m_noticesOn; }
    bool emailCopied() const { return m_emailCopied; }
    bool idCopied() const { return m_idCopied; }
    QString accountIdHint() const;
    QString versionLine() const;

    // Starts afresh, as at each opening: the profile's name, no error, the e-mail and blocks reloaded.
    Q_INVOKABLE void reopen();
    Q_INVOKABLE void saveName();
    // A chosen picture file; an empty choice does nothing.
    Q_INVOKABLE void choosePhoto(const QUrl& file);
    Q_INVOKABLE void removePhoto();
    Q_INVOKABLE void setChoice(const QString& choice);
    Q_INVOKABLE void setDensity(const QString& density);
    Q_INVOKABLE void toggleSounds();
    Q_INVOKABLE void toggleNotices();
    // Copies the value; nothing happens while it is empty ("Hidden").
    Q_INVOKABLE void copyEmail();
    Q_INVOKABLE void copyAccountId();
    Q_INVOKABLE void unblock(const QString& userId);

signals:
    void setupChanged();
    void profileChanged();
    void displayNameChanged();
    void loaded();
    void stateChanged();
    void preferencesChanged();
    void copiedChanged();

private:
    Backend& backend() const;
    void setError(const QString& text);
    void setWorking(bool working, bool savingName = false);
    void notify(const QString& text);
    void copy(const QString& value, bool ProfileDialogModel::*flag, Subscription& timer);
    void profileMayHaveChanged();
    QCoro::Task<void> loadDetails();
    QCoro::Task<void> runUpdate(ProfileUpdate update, QString announcement);
    QCoro::Task<void> runPhoto(QByteArray bytes, QString mimeType);
    QCoro::Task<void> runUnblock(QString userId);

    Timers& m_timers;
    QPointer<AppContext> m_app;
    QPointer<CommunityContext> m_community;
    bool m_started = false;
    QString m_shownName; // the profile's name this dialog last loaded for
    QString m_displayName;
    QString m_email;
    QList<PublicProfile> m_blocked;
    QString m_error;
    bool m_working = false;
    bool m_savingName = false;
    bool m_soundsOn = true;
    bool m_noticesOn = true;
    bool m_emailCopied = false;
    bool m_idCopied = false;
    Subscription m_emailTimer;
    Subscription m_idTimer;
};

} // namespace tavrel
