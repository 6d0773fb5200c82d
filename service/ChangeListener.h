#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <memory>

class QSocketNotifier;

namespace tavrel::service {

class PgConnection;

// Listens for the notifications of the change-capture triggers (and for "pgrst" schema reloads) on a
// connection of its own, and reconnects when the database goes away.
class ChangeListener : public QObject {
    Q_OBJECT
public:
    ChangeListener(QByteArray url, QObject* parent = nullptr);
    ~ChangeListener() override;
    void start();

signals:
    void change(const QByteArray& payload);
    void schemaReloadRequested();

private:
    void connectNow();
    void readNotifications();

    QByteArray m_url;
    std::unique_ptr<PgConnection> m_conn;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_retry;
};

} // namespace tavrel::service
