/*
 * Builds the service configuration from command-line flags, with environment variables as fallback
 * and defaults after that, validating each value as it is read. Bad input, like a request for
 * help, ends in a StartupError that carries the message. A flag that is set wins over its
 * environment variable. With --print-key the function returns once the JWT secret is checked,
 * skipping the database, storage, listen and TLS checks.
 */
#include "ServiceConfig.h"

#include <QCommandLineParser>
#include <QFile>
#include <QHostAddress>

#include <optional>

#include "StartupError.h"

namespace tavrel::service {

static QString envOr(const char* name, const QString& fallback = {}) {
    // An unset variable and an empty one both give the fallback.
    const QByteArray value = qgetenv(name);
    return value.isEmpty() ? fallback : QString::fromUtf8(value);
}

// A whole number of at least `minimum` from a flag or, when the flag is absent, the environment.
static std::optional<int> positiveSetting(const QCommandLineParser& parser, const QCommandLineOption& option,
                                          const char* envName, int minimum) {
    // A flag that is set but empty, like an absent setting, yields std::nullopt and so keeps the
    // default.
    const QString text = parser.isSet(option) ? parser.value(option) : envOr(envName);
    if (text.isEmpty())
        return std::nullopt;
    bool ok = false;
    const int value = text.toInt(&ok);
    // Example: with minimum 1, "0" and "abc" both throw. The message names the option's first
    // name.
    if (!ok || value < minimum)
        throw StartupError(QStringLiteral("--%1 must be a whole number of at least %2.")
                               .arg(option.names().first())
                               .arg(minimum));
    return value;
}

ServiceConfig ServiceConfig::fromArguments(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "tavrel-service: authentication, REST, storage and realtime over PostgreSQL, on one port.");
    parser.addHelpOption();
    const QCommandLineOption dbUrl("db-url", "PostgreSQL connection URL (TAVREL_DB_URL).", "url");
    const QCommandLineOption listen("listen", "Address to listen on (TAVREL_LISTEN, default 127.0.0.1).",
                                    "address");
    const QCommandLineOption port(
        "port", "Port to listen on, 0 for any free port (TAVREL_PORT, default 54321).", "port");
    const QCommandLineOption cert("tls-cert", "PEM certificate; serve HTTPS/WSS (TAVREL_TLS_CERT).", "file");
    const QCommandLineOption key("tls-key", "PEM private key for --tls-cert (TAVREL_TLS_KEY).", "file");
    const QCommandLineOption secretFile("jwt-secret-file",
                                        "File holding the JWT signing secret (TAVREL_JWT_SECRET_FILE); "
                                        "or set TAVREL_JWT_SECRET.",
                                        "file");
    const QCommandLineOption storage("storage-dir", "Directory for stored objects (TAVREL_STORAGE_DIR).",
                                     "dir");
    const QCommandLineOption confirm("confirm-email",
                                     "on: new accounts must be confirmed before signing in "
                                     "(TAVREL_CONFIRM_EMAIL, default off).",
                                     "on|off");
    const QCommandLineOption publishable(
        "publishable-key", "Publishable key accepted as apikey (TAVREL_PUBLISHABLE_KEY).", "key");
    const QCommandLineOption maxObject(
        "max-object-bytes", "Largest stored object in bytes (TAVREL_MAX_OBJECT_BYTES, default 52428800).",
        "bytes");
    const QCommandLineOption connections("db-connections", "Database connections (default 8).", "n");
    const QCommandLineOption authWindow(
        "auth-window", "Seconds in which the sign-in limits refill (TAVREL_AUTH_WINDOW, default 300).",
        "seconds");
    const QCommandLineOption signInLimit("sign-in-limit",
                                         "Sign-ins and sign-ups per client address per window "
                                         "(TAVREL_SIGN_IN_LIMIT, default 30).",
                                         "n");
    const QCommandLineOption refreshLimit(
        "refresh-limit", "Token refreshes per client address per window (TAVREL_REFRESH_LIMIT, default 150).",
        "n");
    const QCommandLineOption accountLimit("account-limit",
                                          "Failed sign-ins, sign-ups and refreshes per account per window "
                                          "(TAVREL_ACCOUNT_LIMIT, default 60).",
                                          "n");
    const QCommandLineOption hashConcurrency(
        "hash-concurrency", "Password hashes at once (TAVREL_HASH_CONCURRENCY, default half the cores).",
        "n");
    const QCommandLineOption changeBacklog(
        "change-backlog",
        "Realtime deliveries that may wait for their visibility checks before channels are told they fell "
        "behind (TAVREL_CHANGE_BACKLOG, default 500000).",
        "n");
    const QCommandLineOption printKey("print-key", "Print a key for role anon or service_role and exit.",
                                      "role");
    parser.addOptions({dbUrl, listen, port, cert, key, secretFile, storage, confirm, publishable, maxObject,
                       connections, authWindow, signInLimit, refreshLimit, accountLimit, hashConcurrency,
                       changeBacklog, printKey});
    if (!parser.parse(arguments))
        throw StartupError(parser.errorText());
    // Help is reported through the same exception, with 0 as its second argument.
    if (parser.isSet("help"))
        throw StartupError(parser.helpText(), 0);

    ServiceConfig config;
    // The emptiness test, rather than isSet, lets an empty --db-url fall back to TAVREL_DB_URL.
    config.databaseUrl =
        parser.value(dbUrl).isEmpty() ? envOr("TAVREL_DB_URL").toUtf8() : parser.value(dbUrl).toUtf8();
    // Without the flag or the variable, the listen address keeps the default the config already
    // holds.
    config.listenAddress =
        parser.isSet(listen) ? parser.value(listen) : envOr("TAVREL_LISTEN", config.listenAddress);
    const QString portText = parser.isSet(port) ? parser.value(port) : envOr("TAVREL_PORT", "54321");
    bool ok = false;
    const int portNumber = portText.toInt(&ok);
    // Port 0 is accepted and means any free port.
    if (!ok || portNumber < 0 || portNumber > 65535)
        throw StartupError(QStringLiteral("The port must be a number from 0 to 65535."));
    config.port = quint16(portNumber);
    config.tlsCertificate = parser.isSet(cert) ? parser.value(cert) : envOr("TAVREL_TLS_CERT");
    config.tlsKey = parser.isSet(key) ? parser.value(key) : envOr("TAVREL_TLS_KEY");
    config.storageDirectory = parser.isSet(storage) ? parser.value(storage) : envOr("TAVREL_STORAGE_DIR");
    const QString confirmText =
        (parser.isSet(confirm) ? parser.value(confirm) : envOr("TAVREL_CONFIRM_EMAIL", "off")).toLower();
    if (confirmText != "on" && confirmText != "off" && confirmText != "true" && confirmText != "false")
        throw StartupError(QStringLiteral("--confirm-email takes on or off."));
    config.confirmEmail = confirmText == "on" || confirmText == "true";
    config.publishableKey =
        (parser.isSet(publishable) ? parser.value(publishable) : envOr("TAVREL_PUBLISHABLE_KEY")).toUtf8();
    const QString maxText =
        parser.isSet(maxObject) ? parser.value(maxObject) : envOr("TAVREL_MAX_OBJECT_BYTES");
    // Without a flag or variable, maxObjectBytes keeps its default.
    if (!maxText.isEmpty()) {
        config.maxObjectBytes = maxText.toLongLong(&ok);
        if (!ok || config.maxObjectBytes < 1)
            throw StartupError(QStringLiteral("--max-object-bytes must be a positive number."));
    }
    // Read only from the flag; no environment variable is consulted here.
    if (parser.isSet(connections)) {
        config.databaseConnections = parser.value(connections).toInt(&ok);
        if (!ok || config.databaseConnections < 2)
            throw StartupError(QStringLiteral("--db-connections must be at least 2."));
    }
    AuthLimits& limits = config.authLimits;
    limits.windowSeconds =
        positiveSetting(parser, authWindow, "TAVREL_AUTH_WINDOW", 1).value_or(limits.windowSeconds);
    limits.signInsPerAddress =
        positiveSetting(parser, signInLimit, "TAVREL_SIGN_IN_LIMIT", 1).value_or(limits.signInsPerAddress);
    limits.refreshesPerAddress =
        positiveSetting(parser, refreshLimit, "TAVREL_REFRESH_LIMIT", 1).value_or(limits.refreshesPerAddress);
    limits.attemptsPerAccount =
        positiveSetting(parser, accountLimit, "TAVREL_ACCOUNT_LIMIT", 1).value_or(limits.attemptsPerAccount);
    // Stays 0 when neither the flag nor the variable gives a value.
    config.hashConcurrency =
        positiveSetting(parser, hashConcurrency, "TAVREL_HASH_CONCURRENCY", 1).value_or(0);
    config.changeBacklog =
        positiveSetting(parser, changeBacklog, "TAVREL_CHANGE_BACKLOG", 1).value_or(config.changeBacklog);
    config.printKeyRole = parser.value(printKey);

    const QString secretPath =
        parser.isSet(secretFile) ? parser.value(secretFile) : envOr("TAVREL_JWT_SECRET_FILE");
    if (!secretPath.isEmpty()) {
        QFile file(secretPath);
        if (!file.open(QIODevice::ReadOnly))
            throw StartupError(QStringLiteral("Cannot read the JWT secret file %1.").arg(secretPath));
        // The file's content is trimmed, so a trailing newline does not become part of the secret.
        // The environment value is taken as it is.
        config.jwtSecret = file.readAll().trimmed();
    } else {
        config.jwtSecret = qgetenv("TAVREL_JWT_SECRET");
    }
    // The length is counted in bytes of the secret. The check runs before the --print-key return,
    // so key printing also needs a valid secret.
    if (config.jwtSecret.size() < 32)
        throw StartupError(QStringLiteral(
            "Set a JWT secret of at least 32 characters (TAVREL_JWT_SECRET or --jwt-secret-file)."));
    if (!config.printKeyRole.isEmpty()) {
        if (config.printKeyRole != "anon" && config.printKeyRole != "service_role")
            throw StartupError(QStringLiteral("--print-key takes anon or service_role."));
        return config;
    }
    if (config.databaseUrl.isEmpty())
        throw StartupError(QStringLiteral("Set the database URL (--db-url or TAVREL_DB_URL)."));
    if (config.storageDirectory.isEmpty())
        throw StartupError(
            QStringLiteral("Set the storage directory (--storage-dir or TAVREL_STORAGE_DIR)."));
    // Anything other than the literal "localhost" must parse as an IPv4 or IPv6 address.
    if (QHostAddress(config.listenAddress).isNull() && config.listenAddress != "localhost")
        throw StartupError(
            QStringLiteral("The listen address %1 is not an IP address.").arg(config.listenAddress));
    // Either both TLS files are given or neither is.
    if (config.tlsCertificate.isEmpty() != config.tlsKey.isEmpty())
        throw StartupError(QStringLiteral("TLS needs both --tls-cert and --tls-key."));
    return config;
}

} // namespace tavrel::service
