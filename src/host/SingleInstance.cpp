#include "SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

namespace tavrel {

namespace {
constexpr int kHandOverWaitMs = 1500;
} // namespace

SingleInstance::SingleInstance(const QString& dataDirectory, QObject* parent) : QObject(parent) {
    // Every route to the folder (a symbolic link, "..", a trailing slash) names the same program.
    QString path = QFileInfo(dataDirectory).canonicalFilePath();
    if (path.isEmpty()) // not there (yet)
        path = QDir(dataDirectory).absolutePath();
    const QByteArray digest = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256);
    m_name = QStringLiteral("tavrelchat-") + QString::fromLatin1(digest.toHex().left(24));
}

bool SingleInstance::handOver(const QString& address) {
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(kHandOverWaitMs))
        return false;
    socket.write(address.toUtf8() + '\n');
    if (!socket.waitForBytesWritten(kHandOverWaitMs))
        return false;
    // The running program answers once it has the address.
    return socket.waitForReadyRead(kHandOverWaitMs) && socket.readLine().trimmed() == "ok";
}

bool SingleInstance::listen() {
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_name)) {
        // A program that ended without cleaning up leaves its socket behind.
        QLocalServer::removeServer(m_name);
        if (!m_server->listen(m_name))
            return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine())
                    return;
                const QString address = QString::fromUtf8(socket->readLine()).trimmed();
                socket->write("ok\n");
                socket->flush();
                emit addressReceived(address);
            });
        }
    });
    return true;
}

} // namespace tavrel
