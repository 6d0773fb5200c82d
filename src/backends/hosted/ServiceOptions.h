#pragma once

// How one ServiceClient reaches its project: the address, the project key, an extra certificate
// authority to trust, and the timings of requests, sessions and the realtime connection.

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <chrono>

namespace tavrel::hosted {

struct ServiceOptions {
    QUrl url;    // the project address, e.g. https://ref.supabase.co
    QString key; // the publishable (or legacy anon) key
    // Certificates trusted in addition to the system's, for a service with a private certificate.
    QList<QSslCertificate> extraCaCertificates;
    // Where the session is kept between runs: the credential store entry's name. Empty: not kept.
    QString sessionName;

    // A request that sends or receives nothing for this long fails as a network failure.
    std::chrono::milliseconds requestTimeout{30000};
    // The access token is refreshed this long before it expires.
    std::chrono::seconds refreshMargin{90};

    // Realtime: heartbeat period (a heartbeat unanswered by the next one drops the connection),
    // the wait for a join reply, and the waits before reconnecting or rejoining, the last repeated.
    std::chrono::milliseconds heartbeatInterval{25000};
    std::chrono::milliseconds joinTimeout{10000};
    QList<std::chrono::milliseconds> reconnectDelays{
        std::chrono::milliseconds(1000), std::chrono::milliseconds(2000), std::chrono::milliseconds(5000),
        std::chrono::milliseconds(10000)};
};

} // namespace tavrel::hosted
