#pragma once

#include "Credentials.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace tavrel::service {

// One postgres_changes binding of a joined channel.
struct ChangeSubscription {
    int id = 0;
    QString event; // "*", "INSERT", "UPDATE" or "DELETE"
    QString schema;
    QString table;
    QString filterColumn; // empty: every row
    QString filterOp;
    QString filterValue;
    QStringList filterList;
};

struct ChannelPermissions {
    bool readBroadcast = true;
    bool writeBroadcast = true;
    bool readPresence = true;
    bool writePresence = true;
    bool canJoin() const { return readBroadcast || readPresence; }
};

struct ChannelState {
    QString topic; // "realtime:<name>"
    QString name;
    bool isPrivate = false;
    QString joinRef;
    Caller caller;
    bool broadcastSelf = false;
    bool broadcastAck = false;
    QString presenceKey;
    QList<ChangeSubscription> changes;
    ChannelPermissions permissions;
    bool joined = false;
    QList<QJsonObject> queued; // frames that arrived while the join was being authorised

    // Public and private channels of one name are separate rooms.
    QString roomKey() const { return (isPrivate ? QStringLiteral("p:") : QStringLiteral("o:")) + topic; }
};

} // namespace tavrel::service
