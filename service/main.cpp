/*
 * Starts the service: it tunes the allocator, picks the event dispatcher, starts libsodium and
 * reads the arguments. It then either prints one signed token and exits, or prepares the database,
 * loads the schema cache, builds the API parts over one pool and one set of credentials, and
 * serves HTTP until the event loop ends. Every part lives on main's stack, so each one outlives
 * app.exec().
 */
#include "AuthApi.h"
#include "Credentials.h"
#include "EpollEventDispatcher.h"
#include "HttpFrontend.h"
#include "Jwt.h"
#include "PgPool.h"
#include "RealtimeHub.h"
#include "RestApi.h"
#include "SchemaCache.h"
#include "ServiceConfig.h"
#include "ServiceSchema.h"
#include "StartupError.h"
#include "StorageApi.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonObject>
#include <QThread>

#include <sodium.h>

#include <cstdio>

#include <malloc.h>

using namespace tavrel::service;

int main(int argc, char** argv) {
    // Waiting on thousands of realtime sockets costs nothing per socket with epoll; Qt's own loop stays
    // available (TAVREL_EVENT_LOOP=qt) for comparison.
    // Large buffers (presence states of big rooms, uploads) come from and go straight back to the system
    // instead of fragmenting the heap; few arenas for the worker threads keep freed memory returnable.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
    mallopt(M_ARENA_MAX, 4);
    // This must run before QCoreApplication is built, which would otherwise install its default
    // dispatcher. Any value except exactly "qt", including an unset variable, picks epoll.
    if (qgetenv("TAVREL_EVENT_LOOP") != "qt")
        QCoreApplication::setEventDispatcher(new EpollEventDispatcher);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("tavrel-service");
    // sodium_init returns 1 when libsodium is already started, which is fine; only a negative
    // result stops the process.
    if (sodium_init() < 0) {
        std::fprintf(stderr, "tavrel-service: libsodium could not start\n");
        return 1;
    }
    ServiceConfig config;
    try {
        config = ServiceConfig::fromArguments(app.arguments());
    } catch (const StartupError& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return e.exitCode();
    }
    if (!config.printKeyRole.isEmpty()) {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const QJsonObject claims{{"iss", "tavrel-service"},
                                 {"role", config.printKeyRole},
                                 {"iat", double(now)},
                                 {"exp", double(now + 10LL * 365 * 24 * 3600)}};
        std::printf("%s\n", Jwt::sign(claims, config.jwtSecret).constData());
        return 0;
    }

    PgPool pool(config.databaseUrl, config.databaseConnections);
    // The database may still be starting (a self-hosted cluster launched a moment ago).
    for (int attempt = 0;; ++attempt) {
        try {
            auto conn = pool.acquire();
            ServiceSchema::install(*conn);
            break;
        } catch (const PgError& e) {
            if (e.sqlState.startsWith("08") && attempt < 60) {
                QThread::msleep(500);
                continue;
            }
            std::fprintf(stderr, "tavrel-service: cannot prepare the database: %s\n", qPrintable(e.message));
            // An invalid schema name or an undefined table means the platform schema was never
            // applied, hence the extra hint.
            if (e.sqlState == "3F000" || e.sqlState == "42P01")
                std::fprintf(
                    stderr,
                    "tavrel-service: apply the platform schema (service/platform) before starting.\n");
            return 1;
        }
    }
    SchemaCache schema(&pool);
    schema.reload(true);
    const Credentials credentials(config.jwtSecret, config.publishableKey);
    RestApi rest(&pool, &schema);
    AuthApi auth(&pool, &credentials, &config);
    StorageApi storage(&pool, &schema, &credentials, &config);
    RealtimeHub realtime(&pool, &schema, &credentials);
    realtime.setChangeBacklog(config.changeBacklog);
    realtime.start();
    HttpFrontend frontend(config, credentials, rest, auth, storage, realtime);
    quint16 port = 0;
    try {
        port = frontend.listen();
    } catch (const StartupError& e) {
        std::fprintf(stderr, "tavrel-service: %s\n", qPrintable(e.message()));
        return e.exitCode();
    }
    std::printf("tavrel-service listening on %s://%s:%u\n",
                config.tlsCertificate.isEmpty() ? "http" : "https", qPrintable(config.listenAddress),
                unsigned(port));
    // stdout is buffered when piped; flushing makes the line visible before exec blocks.
    std::fflush(stdout);
    return app.exec();
}
