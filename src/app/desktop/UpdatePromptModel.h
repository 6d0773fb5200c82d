#pragma once

#include "UpdateInfo.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QJSEngine;
class QQmlEngine;

namespace tavrel {

class DesktopServices;

// The prompt that offers a newer version of the program: idle (nothing shown), offered (the dialog)
// or installing (the dialog with its buttons disabled). It checks once per run, only under the
// desktop host; a dismissed update is offered again at the next start.
class UpdatePromptModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString state READ state NOTIFY changed)
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(bool installing READ installing NOTIFY changed)
    Q_PROPERTY(QString version READ version NOTIFY changed)
    Q_PROPERTY(QString failure READ failure NOTIFY changed)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString description READ description NOTIFY changed)
    Q_PROPERTY(QString note READ note CONSTANT)
    Q_PROPERTY(QString updateLabel READ updateLabel NOTIFY changed)
    Q_PROPERTY(QString laterLabel READ laterLabel CONSTANT)
public:
    static QString failureText() { return QStringLiteral("The download did not finish. Try again later."); }

    // host is null when the client runs without the desktop host: the prompt then stays idle.
    explicit UpdatePromptModel(DesktopServices* host, QObject* parent = nullptr);

    // The prompt handed over with QmlSingleton<UpdatePromptModel>::provide.
    static UpdatePromptModel* create(QQmlEngine* qml, QJSEngine* js);

    QString state() const;
    bool shown() const { return m_update.has_value(); }
    bool installing() const { return m_installing; }
    QString version() const { return m_update ? m_update->version : QString(); }
    QString failure() const { return m_failure; }
    QString title() const { return QStringLiteral("A new TavrelChat is ready"); }
    QString description() const;
    QString note() const {
        return QStringLiteral(
            "You can keep using this version and update the next time you open TavrelChat.");
    }
    QString updateLabel() const;
    QString laterLabel() const { return QStringLiteral("Later"); }

    // The single check of this run; later calls do nothing.
    Q_INVOKABLE void checkOnce();
    Q_INVOKABLE void updateNow();
    Q_INVOKABLE void later();
    // Closing the dialog drops the update like "Later"; an install already running goes on and
    // still restarts the program.
    Q_INVOKABLE void close();

    // Awaitable forms of checkOnce and updateNow; neither throws.
    QCoro::Task<void> check();
    QCoro::Task<void> install();

signals:
    void changed();

private:
    void dismiss();

    DesktopServices* m_host;
    std::optional<UpdateInfo> m_update;
    bool m_checked = false;
    bool m_installing = false;
    QString m_failure;
};

} // namespace tavrel
