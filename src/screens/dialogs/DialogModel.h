#pragma once

// What every management dialog's view model shares: the app it works in, the error line (empty at
// first, cleared when an action starts, then friendlyError of the last failure), the working state
// of its main button, and the signals the opener listens to.

#include "Attempt.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <exception>

namespace tavrel {

// Classes built on this one name it with its namespace (": public tavrel::DialogModel"): Qt 6.4's
// type registrar finds a base class for QML only by its full name.

class AppContext;
class Backend;

class DialogModel : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(DialogModel)
    QML_UNCREATABLE("the base of the dialogs' view models")
    Q_MOC_INCLUDE("AppContext.h")
    Q_PROPERTY(tavrel::AppContext* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
    Q_PROPERTY(bool working READ working NOTIFY workingChanged)
    Q_PROPERTY(QString fieldHint READ fieldHint NOTIFY fieldHintChanged)

public:
    explicit DialogModel(QObject* parent = nullptr);

    AppContext* app() const { return m_app; }
    void setApp(AppContext* app);
    QString errorText() const { return m_errorText; }
    bool working() const { return m_working; }
    // The hint under a required field left empty.
    QString fieldHint() const { return m_fieldHint; }

    // Shows the dialog afresh; called at each opening.
    Q_INVOKABLE virtual void load() {}

signals:
    void appChanged();
    void errorTextChanged();
    void workingChanged();
    void fieldHintChanged();

    // The action succeeded and the dialog closes; the result is the created or joined record's id
    // where there is one.
    void finished(const QString& result);
    // A text for the flash banner.
    void notice(const QString& text);
    // Lists the opener holds that this dialog changed.
    void refreshServers();
    void refreshChannels();
    void refreshMembers();

protected:
    // Throws std::logic_error when no app was given (ready() says so first).
    Backend& backend() const;
    QString profileId() const;

    // False, with the error line saying so, when the view model was given no app. An invokable asks
    // this (or begin) first: a programming error must not reach QML as an exception.
    bool ready();
    // Starts an action: clears the error line and, when it has a working state, sets it; false when
    // there is no app to act in.
    [[nodiscard]] bool begin(bool showsWorking = false);
    // Ends an action that failed: the error line shows friendlyError of the failure.
    void fail(const std::exception_ptr& failure);
    void fail(const QString& message);
    // Ends an action that succeeded.
    void end();
    void setWorking(bool working);
    void setErrorText(const QString& text);
    void setFieldHint(const QString& hint);
    // Points out a required field left empty; true when the text is filled in.
    bool requireFilled(const QString& text);

    // Ends the action when the attempt failed; true when it succeeded.
    template <typename T> bool succeeded(const Attempt<T>& outcome) {
        if (outcome)
            return true;
        fail(outcome.failure);
        return false;
    }

private:
    AppContext* m_app = nullptr;
    QString m_errorText;
    bool m_working = false;
    QString m_fieldHint;
};

} // namespace tavrel
