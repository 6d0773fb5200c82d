#pragma once

// The sign-in and sign-up form: what was typed, the two confirmations, the working state and the
// error line; it submits to the backend, keeps an invite code handed in through the address, and
// sends a signed-in, unbanned person on to "/".

#include <QCoroTask>
#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavrel {

class AppContext;
class Backend;
class Router;

class AuthScreenModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_MOC_INCLUDE("AppContext.h")
    Q_PROPERTY(tavrel::AppContext* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(QString mode READ mode WRITE setMode NOTIFY modeChanged)

    Q_PROPERTY(QString displayName READ displayName WRITE setDisplayName NOTIFY fieldsChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY fieldsChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY fieldsChanged)
    Q_PROPERTY(bool ageConfirmed READ ageConfirmed WRITE setAgeConfirmed NOTIFY fieldsChanged)
    Q_PROPERTY(bool rulesAccepted READ rulesAccepted WRITE setRulesAccepted NOTIFY fieldsChanged)

    Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged)
    Q_PROPERTY(bool working READ working NOTIFY stateChanged)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY stateChanged)
    Q_PROPERTY(QString invalidField READ invalidField NOTIFY stateChanged)
    Q_PROPERTY(QString fieldHint READ fieldHint NOTIFY stateChanged)

    Q_PROPERTY(bool signup READ signup NOTIFY modeChanged)
    Q_PROPERTY(QString heading READ heading NOTIFY modeChanged)
    Q_PROPERTY(QString submitLabel READ submitLabel NOTIFY stateChanged)
    Q_PROPERTY(QString switchPrompt READ switchPrompt NOTIFY modeChanged)
    Q_PROPERTY(QString switchLinkText READ switchLinkText NOTIFY modeChanged)
    Q_PROPERTY(QString switchTarget READ switchTarget NOTIFY modeChanged)
    Q_PROPERTY(QString passwordAutofill READ passwordAutofill NOTIFY modeChanged)

    Q_PROPERTY(bool showPreviewNote READ showPreviewNote NOTIFY appChanged)
    Q_PROPERTY(QString previewNote READ previewNote CONSTANT)
    Q_PROPERTY(QString choice READ choice NOTIFY choiceChanged)
    Q_PROPERTY(QString rulesIntro READ rulesIntro CONSTANT)
    Q_PROPERTY(QVariantList rules READ rules CONSTANT)

public:
    static QString previewNoteText() {
        return QStringLiteral(
            "Preview on this computer. Use any email and a password of at least 8 characters. "
            "Nothing is shared until Supabase is connected.");
    }
    static QString requiredHint() { return QStringLiteral("Fill in this field."); }
    static QString emailHint() { return QStringLiteral("Enter an email address, like name@example.com."); }
    static QString passwordHint() { return QStringLiteral("Use at least 8 characters."); }
    // The form of an e-mail address as an e-mail field accepts it.
    static bool looksLikeEmail(const QString& text);

    explicit AuthScreenModel(QObject* parent = nullptr);
    ~AuthScreenModel() override;

    AppContext* app() const { return m_app; }
    void setApp(AppContext* app);
    QString mode() const { return m_mode; }
    void setMode(const QString& mode);

    QString displayName() const { return m_displayName; }
    void setDisplayName(const QString& value);
    QString email() const { return m_email; }
    void setEmail(const QString& value);
    QString password() const { return m_password; }
    void setPassword(const QString& value);
    bool ageConfirmed() const { return m_ageConfirmed; }
    void setAgeConfirmed(bool value);
    bool rulesAccepted() const { return m_rulesAccepted; }
    void setRulesAccepted(bool value);

    QString errorText() const { return m_errorText; }
    bool working() const { return m_working; }
    bool canSubmit() const;
    QString invalidField() const { return m_invalidField; }
    QString fieldHint() const { return m_fieldHint; }

    bool signup() const { return m_mode == QLatin1String("signup"); }
    QString heading() const;
    QString submitLabel() const;
    QString switchPrompt() const;
    QString switchLinkText() const;
    QString switchTarget() const;
    QString passwordAutofill() const;
    bool showPreviewNote() const;
    QString previewNote() const { return previewNoteText(); }
    QString choice() const;
    QString rulesIntro() const;
    QVariantList rules() const;

    // Begins watching the session and the address; QML calls it once the screen is set up.
    void start();
    void classBegin() override {}
    void componentComplete() override;

    // Submits the form; false when it was refused before reaching the backend (a field is not
    // filled in properly, a confirmation is missing, or a submission is already running). No
    // invokable throws: a failure shows in errorText.
    Q_INVOKABLE bool submit();
    Q_INVOKABLE void chooseAppearance(const QString& choice);
    Q_INVOKABLE void openSwitch();
    Q_INVOKABLE void openRules();

signals:
    void appChanged();
    void modeChanged();
    void fieldsChanged();
    void stateChanged();
    void choiceChanged();
    // A submission has ended, either way.
    void finished();

private:
    bool validate();
    QCoro::Task<void> run(Backend& backend, Router& router);
    void showFailure(const std::optional<QString>& failure);
    void setState(const QString& errorText, bool working);
    void setHint(const QString& field, const QString& hint);
    void keepJoinCode();
    void leaveWhenSignedIn();

    AppContext* m_app = nullptr;
    QString m_mode = QStringLiteral("login");
    QString m_displayName;
    QString m_email;
    QString m_password;
    bool m_ageConfirmed = false;
    bool m_rulesAccepted = false;
    QString m_errorText;
    bool m_working = false;
    QString m_invalidField;
    QString m_fieldHint;
    std::optional<QString> m_lastJoinSeen;
    bool m_started = false;
};

} // namespace tavrel
