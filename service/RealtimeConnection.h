#pragma once

#include "RealtimeTypes.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonValue>
#include <QObject>

#include <memory>

class QWebSocket;

namespace tavrel::service {

class RealtimeHub;

// One client socket speaking the Phoenix channel protocol (vsn 1.0.0, JSON text frames).
class RealtimeConnection : public QObject {
    Q_OBJECT
public:
    RealtimeConnection(RealtimeHub* hub, std::unique_ptr<QWebSocket> socket, quint64 id, QByteArray apiKey);
    ~RealtimeConnection() override;

    quint64 id() const { return m_id; }
    void send(const QString& topic, const QString& event, const QJsonObject& payload,
              const QJsonValue& ref = QJsonValue::Null);
    const ChannelState* channel(const QString& topic) const;
    // Closes a channel from the server side (expired token, rejoin elsewhere).
    void closeChannel(const QString& topic, const QString& systemMessage);
    void closeSocket(int code, const QString& reason);
    qint64 idleMs() const { return m_lastSeen.elapsed(); }
    QList<QString> topics() const { return m_channels.keys(); }

private:
    void onText(const QString& text);
    void dispatch(const QJsonObject& frame);
    void handleJoin(const QJsonObject& frame);
    void finishJoin(const QString& topic, const QString& ref, const ChannelPermissions& permissions);
    void handleLeave(const QJsonObject& frame);
    void handleBroadcast(ChannelState& channel, const QJsonObject& frame);
    void handlePresence(ChannelState& channel, const QJsonObject& frame);
    void handleAccessToken(ChannelState& channel, const QJsonObject& frame);
    void reply(const QString& topic, const QJsonValue& ref, const QString& status,
               const QJsonObject& response);
    void removeChannel(const QString& topic);

    RealtimeHub* m_hub;
    std::unique_ptr<QWebSocket> m_socket;
    quint64 m_id;
    QByteArray m_apiKey;
    QHash<QString, ChannelState> m_channels;
    QElapsedTimer m_lastSeen;
    bool m_closed = false;
};

} // namespace tavrel::service
