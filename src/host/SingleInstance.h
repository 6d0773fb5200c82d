#pragma once

// One running program per data directory: a second start hands its address (for example from a
// "tavrelchat:" link) to the running one, which shows it and comes to the front.

#include <QObject>
#include <QString>

class QLocalServer;

namespace tavrel {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString& dataDirectory, QObject* parent = nullptr);

    // True when a running program took the address; this one should then end.
    bool handOver(const QString& address);
    // Starts taking addresses from later starts.
    bool listen();

signals:
    void addressReceived(const QString& address);

private:
    QString m_name;
    QLocalServer* m_server = nullptr;
};

} // namespace tavrel
