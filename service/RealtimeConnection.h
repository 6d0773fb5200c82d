#pragma once

#include "RealtimeTypes.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QSet>

#include <memory>

class QWebSocket;

namespace tavrel::service {

class RealtimeHub;

// One client socket speaking the Phoenix channel protocol (vsn 1.0.0, JSON text frames).
class RealtimeConnection : public QObject {
    Q_OBJECT
public:
    // `transport` is the connection the WebSocket was upgraded from, when known: frames written to it
    // directly go out in order with those the WebSocket writes, which keeps no queue of its own.
    RealtimeConnection(RealtimeHub* hub, std::unique_ptr<QWebSocket> socket, quint64 id, QByteArray apiKey,
                       QTcpSocket* transport = nullptr);
    ~RealtimeConnection() override;

    quint64 id() const { return m_id; }
    // A frame addressed to one of this socket's channels. While the channel's room is being authorised
    // again, it waits. A frame sent to many sockets comes with its wire form (frames::wire), which
    // they all share instead of each encoding and holding a copy.
    void deliver(const QString& topic, FrameKind kind, const QString& frame, const QByteArray& wire = {});
    const ChannelState* channel(const QString& topic) const;
    // Closes a channel from the server side (expired token, lost access, rejoin elsewhere).
    void closeChannel(const QString& topic, const QString& systemMessage);
    // Ends a channel with an error: the client joins it again by itself.
    void failChannel(const QString& topic, const QString& systemMessage);
    void closeSocket(int code, const QString& reason);
    qint64 idleMs() const { return m_lastSeen.elapsed(); }
    QList<QString> topics() const { return m_channels.keys(); }
    // Adds the identities and user ids of this socket's channels (joined or still being decided).
    void collectCallers(QSet<QByteArray>& identities, QSet<QString>& users) const {
        for (const ChannelState& ch : m_channels) {
            identities.insert(ch.identity);
            if (!ch.caller.userId.isEmpty())
                users.insert(ch.caller.userId);
        }
    }
    // Whether any of this socket's channels listens for row changes.
    bool watchesChanges() const {
        for (const ChannelState& ch : m_channels)
            if (!ch.changes.isEmpty())
                return true;
        return false;
    }
    // Takes the access decisions of this socket's open private rooms again: those of one person, or all
    // of them when userId is empty. Nothing is delivered to or taken from such a room meanwhile.
    void reauthorize(const QString& userId);

    // Outgoing bytes the client has not taken yet beyond which the socket is closed as too slow.
    static constexpr qint64 kMaxPendingBytes = 8 * 1024 * 1024;

private:
    void send(const QString& topic, const QString& event, const QJsonObject& payload,
              const QJsonValue& ref = QJsonValue::Null);
    void write(const QString& frame, const QByteArray& wire = {});
    void onText(const QString& text);
    void dispatch(const QJsonObject& frame);
    void handleJoin(const QJsonObject& frame);
    void handleLeave(const QJsonObject& frame);
    void handleBroadcast(ChannelState& channel, const QJsonObject& frame);
    void handlePresence(ChannelState& channel, const QJsonObject& frame);
    void handleAccessToken(ChannelState& channel, const QJsonObject& frame);
    void reauthorizeChannel(ChannelState& channel);
    void applyDecision(const QString& topic, const QString& joinRef, const ChannelPermissions& permissions);
    void releaseHeld(ChannelState& channel);
    void reply(const QString& topic, const QJsonValue& ref, const QString& status,
               const QJsonObject& response);
    void removeChannel(const QString& topic);
    void overflow();

    RealtimeHub* m_hub;
    std::unique_ptr<QWebSocket> m_socket;
    // The connection under the WebSocket, where frames encoded once for many sockets are written.
    QPointer<QTcpSocket> m_transport;
    quint64 m_id;
    QByteArray m_apiKey;
    QHash<QString, ChannelState> m_channels;
    QElapsedTimer m_lastSeen;
    bool m_closed = false;
    bool m_overflowed = false;
};

} // namespace tavrel::service
