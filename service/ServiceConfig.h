#pragma once

#include "AuthThrottle.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tavrel::service {

// Every setting of the service. Nothing has a built-in secret: the JWT secret and the database URL
// must be given by flag or environment.
struct ServiceConfig {
    QByteArray databaseUrl;
    QString listenAddress = QStringLiteral("127.0.0.1");
    quint16 port = 54321;
    QString tlsCertificate;
    QString tlsKey;
    QByteArray jwtSecret;
    QString storageDirectory;
    bool confirmEmail = false;
    // The publishable key clients send as `apikey`; JWTs signed with the secret are accepted as well.
    QByteArray publishableKey;
    qint64 maxObjectBytes = 52428800;
    int accessTokenSeconds = 3600;
    int databaseConnections = 8;
    AuthLimits authLimits;
    // Password hashes at once; 0 means half the cores (at least one).
    int hashConcurrency = 0;
    // Realtime deliveries (one per subscribed channel) that may wait for their visibility checks.
    int changeBacklog = 500000;
    // What to print instead of serving: "anon" or "service_role" mints a long-lived key.
    QString printKeyRole;

    // Reads the flags, falling back to the TAVREL_* environment variables. Throws StartupError when a
    // setting is missing or wrong (or the help text was asked for).
    static ServiceConfig fromArguments(const QStringList& arguments);
};

} // namespace tavrel::service
