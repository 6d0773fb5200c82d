#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <memory>

class QSocketNotifier;

namespace tavrel::service {

class PgConnection;

// Listens for the notifications of the change-capture triggers, of changes to access facts and of
// "pgrst" schema reloads on a connection of its own, and reconnects when the database goes away.
class ChangeListener : public QObject {
    Q_OBJECT
public:
    ChangeListener(QByteArray url, QObject* parent = nullptr);
    ~ChangeListener() override;
    void start();
    // Whether row changes are listened for at all: only while some channel wants them, so that writes
    // nobody watches do not wake the service. Switched on, it holds for every change committed after
    // this returns.
    void setChangesHeard(bool heard);

signals:
    void change(const QByteArray& payload);
    void schemaReloadRequested();
    // A fact behind access decisions changed: {"user": id} for one person's, {} for anyone's.
    void accessChanged(const QByteArray& payload);

private:
    void connectNow();
    void readNotifications();
    void handle(const QList<QPair<QByteArray, QByteArray>>& notes);

    QByteArray m_url;
    std::unique_ptr<PgConnection> m_conn;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_retry;
    bool m_listenedBefore = false;
    bool m_changesHeard = false;
};

} // namespace tavrel::service
