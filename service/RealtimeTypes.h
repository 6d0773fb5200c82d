#pragma once

#include "Credentials.h"

#include <QByteArray>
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

// What an outgoing frame carries, so that frames held while a room is authorised again can be sorted
// by the rights the new decision gives.
enum class FrameKind { Reply, Broadcast, Presence, Change, System };

// Who a subscriber is as far as access decisions go: the role and the claims without the times that
// change with every refreshed token. Two sockets of one sign-in share their decisions.
QByteArray identityKey(const Caller& caller);

struct ChannelState {
    QString topic; // "realtime:<name>"
    QString name;
    bool isPrivate = false;
    QString joinRef;
    Caller caller;
    QByteArray identity; // identityKey(caller)
    bool broadcastSelf = false;
    bool broadcastAck = false;
    QString presenceKey;
    QList<ChangeSubscription> changes;
    ChannelPermissions permissions;
    bool joined = false;
    QList<QJsonObject> queued; // frames that arrived while the join (or a new decision) was pending
    // While an open private room is authorised again, nothing is delivered to it: frames wait here.
    bool held = false;
    QList<std::pair<FrameKind, QString>> heldFrames;

    // Public and private channels of one name are separate rooms.
    QString roomKey() const { return (isPrivate ? QStringLiteral("p:") : QStringLiteral("o:")) + topic; }
};

// Frames of the Phoenix protocol (vsn 1.0.0) as compact JSON text. The server never sends join_ref.
namespace frames {
QString encode(const QString& topic, const QString& event, const QJsonObject& payload,
               const QJsonValue& ref = QJsonValue::Null);
// The same with a payload already encoded, so that one encoding serves every recipient.
QString encodeRaw(const QString& topic, const QString& event, const QByteArray& payloadJson);
QByteArray quoted(const QString& text);
// The frame as it goes on the wire: one unmasked WebSocket text frame (RFC 6455) holding the text. Made
// once, it is written to every recipient's socket as it is, which shares its bytes instead of copying.
QByteArray wire(const QString& text);
} // namespace frames

} // namespace tavrel::service
