/*
 * Turns the STUN setting from the preferences into the single form the WebRTC element takes,
 * checking the host and the port; any text it cannot read gives an empty result, which means no
 * server.
 */
#include "VoiceMediaConfig.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace tavrel {

QString defaultStunServer() {
    return QStringLiteral("stun:stun.l.google.com:19302");
}

QString stunUri(const QString& setting) {
    QString rest = setting.trimmed();
    // Either prefix is dropped, in any letter case; text with neither prefix is read as a host
    // with an optional port.
    if (rest.startsWith(QLatin1String("stun://"), Qt::CaseInsensitive))
        rest = rest.mid(7);
    else if (rest.startsWith(QLatin1String("stun:"), Qt::CaseInsensitive))
        rest = rest.mid(5);
    if (rest.isEmpty())
        return {};

    QString host;
    QString portText;
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        if (close < 0)
            return {};
        host = rest.mid(1, close - 1);
        if (QHostAddress(host).protocol() != QAbstractSocket::IPv6Protocol)
            return {};
        host = QLatin1Char('[') + host + QLatin1Char(']');
        rest = rest.mid(close + 1);
        if (rest.startsWith(QLatin1Char(':')))
            portText = rest.mid(1);
        else if (!rest.isEmpty())
            return {};
    } else {
        const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
        host = colon < 0 ? rest : rest.left(colon);
        portText = colon < 0 ? QString() : rest.mid(colon + 1);
        static const QRegularExpression hostName(
            QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]{0,251}[A-Za-z0-9])?$"));
        if (!hostName.match(host).hasMatch())
            return {};
    }
    // Without a port, 3478 is used; "host.local:70000" is out of range and gives an empty result.
    int port = 3478;
    if (!portText.isEmpty()) {
        bool ok = false;
        port = portText.toInt(&ok);
        if (!ok || port < 1 || port > 65535)
            return {};
    }
    return QStringLiteral("stun://%1:%2").arg(host).arg(port);
}

} // namespace tavrel
