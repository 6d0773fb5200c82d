#pragma once

// The realtime connection of a ServiceClient: one WebSocket speaking Phoenix channels (vsn 1.0.0)
// with heartbeats, carrying every channel. A dropped connection, a heartbeat left unanswered or a
// service restart makes it reconnect with growing waits and join every channel again (with the
// current access token); a refused or unanswered join is tried again the same way. A new access
// token is sent to every joined channel.

#include "RealtimeChannel.h"
#include "ServiceOptions.h"

#include <QCoroTask>
#include <QObject>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <functional>
#include <map>
#include <memory>

namespace tavrel::hosted {

class RealtimeClient : public QObject {
    Q_OBJECT

public:
    using TokenSource = std::function<QCoro::Task<QString>()>;
    // The TLS settings for the connection, asked for before each opening.
    using SslSource = std::function<QCoro::Task<QSslConfiguration>()>;

    RealtimeClient(const ServiceOptions& options, SslSource sslSource, TokenSource tokenSource,
                   QObject* parent = nullptr);
    ~RealtimeClient() override;

    // Opens (or shares) the channel "name" and joins it; the handlers hear it until the returned
    // holder is destroyed. Holders of one name must ask for the same configuration.
    std::unique_ptr<RealtimeChannel> open(const QString& name, ChannelConfig config,
                                          ChannelHandlers handlers);

    // Sends the token to every joined channel; later joins take it from the token source.
    void setAccessToken(const QString& token);

    // True from a failed connection attempt or a dropped connection until the next one opens.
    bool connectionLost() const { return m_lost; }
    bool connected() const { return m_open; }
    int openChannelCount() const { return int(m_topics.size()); }
    // Whether the channel of that name is joined now.
    bool isJoined(const QString& name) const;

signals:
    void connectionLostChanged(bool lost);

private:
    friend class RealtimeChannel;
    struct Topic;
    enum class PushKind { Join, Leave, Other };
    struct Pending {
        QString topic;
        PushKind kind = PushKind::Other;
    };

    void ensureConnected();
    QCoro::Task<void> openSocket(QUrl url, quint64 attempt);
    void onConnected();
    void onDisconnected();
    void onText(const QString& text);
    void onHeartbeat();
    void setLost(bool lost);
    void scheduleReconnect();
    QCoro::Task<void> join(std::shared_ptr<Topic> topic);
    void rejoinLater(Topic& topic);
    void joinFailed(Topic& topic, ChannelStatus status);
    void handleReply(const QString& topicName, const QString& ref, const QJsonObject& payload);
    void handleChange(Topic& topic, const QJsonObject& payload);
    void handlePresence(Topic& topic, const QString& event, const QJsonObject& payload);
    void tellStatus(Topic& topic, ChannelStatus status);
    void push(Topic& topic, const QString& event, const QJsonObject& payload);
    void sendFrame(const QString& topic, const QString& event, const QJsonObject& payload, const QString& ref,
                   const QString& joinRef);
    QString nextRef();
    std::chrono::milliseconds backoff(int attempt) const;

    // Used by the holders.
    void detach(const QString& topic, quint64 id);
    void track(const QString& topic, quint64 id, const QJsonObject& payload);
    void untrack(const QString& topic, quint64 id);
    void broadcast(const QString& topic, const QString& event, const QJsonObject& payload);
    Topic* find(const QString& topic) const;

    ServiceOptions m_options;
    SslSource m_sslSource;
    TokenSource m_tokenSource;
    QWebSocket m_socket;
    QTimer m_heartbeat;
    QTimer m_reconnect;
    std::map<QString, std::shared_ptr<Topic>> m_topics;
    std::map<QString, Pending> m_pending; // reply ref -> the push it answers
    std::optional<QString> m_heartbeatRef;
    quint64 m_ref = 0;
    quint64 m_nextHolder = 1;
    quint64 m_connectAttempt = 0;
    int m_reconnectAttempts = 0;
    bool m_open = false;
    bool m_connecting = false;
    bool m_lost = false;
    QString m_token;
};

} // namespace tavrel::hosted
