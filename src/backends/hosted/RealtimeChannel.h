#pragma once

// One channel of the realtime connection, as its user holds it: what it asks for (row changes,
// broadcasts, presence) and the callbacks that hear them. Several holders of the same channel name
// share one joined channel on the connection; destroying the last holder leaves it.

#include "PresenceState.h"

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tavrel::hosted {

class RealtimeClient;

// Row changes of one table in schema "public", of one event kind ("*" for all) and an optional
// filter such as "channel_id=eq.{id}".
struct ChangeBinding {
    QString event = QStringLiteral("*");
    QString table;
    QString filter;

    bool operator==(const ChangeBinding&) const = default;
};

struct ChannelConfig {
    bool isPrivate = false;
    bool broadcastSelf = false;
    std::optional<QString> presenceKey; // presence is on when set
    QList<ChangeBinding> changes;

    bool operator==(const ChannelConfig&) const = default;
};

struct PostgresChange {
    int binding = 0; // index into the config's changes
    QString type;    // "INSERT", "UPDATE" or "DELETE"
    QString table;
    QJsonObject record;    // the new row; empty for a delete
    QJsonObject oldRecord; // the old row's primary key (all of it only where the table says so)
    QString commitTimestamp;
};

enum class ChannelStatus { Subscribed, ChannelError, TimedOut, Closed };

struct PresenceEvent {
    enum class Kind { Sync, Join, Leave };
    Kind kind = Kind::Sync;
    QString key;
    PresenceState::Metas current;
    PresenceState::Metas changed;
};

struct ChannelHandlers {
    std::function<void(const PostgresChange&)> onChange;
    std::function<void(const QString& event, const QJsonObject& payload)> onBroadcast;
    std::function<void(const PresenceEvent&)> onPresence;
    std::function<void(ChannelStatus)> onStatus;
};

class RealtimeChannel {
public:
    ~RealtimeChannel();
    RealtimeChannel(const RealtimeChannel&) = delete;
    RealtimeChannel& operator=(const RealtimeChannel&) = delete;

    // Publishes this holder's presence entry (replacing its previous one), or withdraws it. Sent at
    // once when joined, else when the join succeeds.
    void track(const QJsonObject& payload);
    void untrack();
    // A broadcast to the channel's other subscribers.
    void send(const QString& event, const QJsonObject& payload);
    // Who is present: each key with its entries.
    std::vector<std::pair<QString, PresenceState::Metas>> presence() const;
    bool joined() const;
    QString name() const { return m_name; }

private:
    friend class RealtimeClient;
    RealtimeChannel(RealtimeClient* client, QString topic, QString name, quint64 id);

    QPointer<RealtimeClient> m_client;
    QString m_topic;
    QString m_name;
    quint64 m_id;
};

} // namespace tavrel::hosted
