/*
 * Builds identity keys for access decisions and Phoenix frames as compact JSON. encodeRaw splices
 * an already encoded payload so one encoding serves many recipients, and wire wraps the text in a
 * WebSocket frame header.
 */
#include "RealtimeTypes.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace tavrel::service {

// Two tokens differing only in exp, iat or nbf give the same key.
QByteArray identityKey(const Caller& caller) {
    QJsonObject claims = caller.claims;
    claims.remove("exp");
    claims.remove("iat");
    claims.remove("nbf");
    return caller.role.toUtf8() + '\n' + QJsonDocument(claims).toJson(QJsonDocument::Compact);
}

namespace frames {

QByteArray quoted(const QString& text) {
    // A one-element array is the cheapest way to have Qt escape a JSON string.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // Strips the brackets: ["a\"b"] becomes "a\"b", quotes included.
    return array.mid(1, array.size() - 2);
}

QByteArray wire(const QString& text) {
    const QByteArray payload = text.toUtf8();
    const quint64 size = quint64(payload.size());
    QByteArray out;
    out.reserve(payload.size() + 10);
    out += char(0x81); // the final (only) fragment of a text message
    // Length takes one byte below 126, else marker 126 plus 16 bits, else 127 plus 64 bits,
    // big-endian: 300 bytes give 126, 0x01, 0x2c. No mask bit is set.
    if (size < 126) {
        out += char(size);
    } else if (size <= 0xffff) {
        out += char(126);
        out += char(size >> 8);
        out += char(size & 0xff);
    } else {
        out += char(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            out += char((size >> shift) & 0xff);
    }
    out += payload;
    return out;
}

QString encode(const QString& topic, const QString& event, const QJsonObject& payload,
               const QJsonValue& ref) {
    const QJsonObject frame{{"topic", topic}, {"event", event}, {"payload", payload}, {"ref", ref}};
    return QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact));
}

// payloadJson is inserted unchecked, so it must already be valid JSON; ref is always null.
QString encodeRaw(const QString& topic, const QString& event, const QByteArray& payloadJson) {
    QByteArray out;
    out.reserve(payloadJson.size() + topic.size() + event.size() + 48);
    out += "{\"topic\":";
    out += quoted(topic);
    out += ",\"event\":";
    out += quoted(event);
    out += ",\"payload\":";
    out += payloadJson;
    out += ",\"ref\":null}";
    return QString::fromUtf8(out);
}

} // namespace frames

} // namespace tavrel::service
