#pragma once

#include <QByteArray>
#include <QString>

namespace tavrel::bench {

// What the limit mode compares: one request as the service answers it over HTTP keep-alive, and the
// same request's SQL (as the service plans it) straight through libpq in one round trip with prepared
// statements, which is as fast as this database can answer it.
struct LimitSetup {
    QString baseUrl;    // the service
    QByteArray anonKey; // its project key
    QByteArray databaseUrl;
    QByteArray jwtSecret;  // to resolve the reader's token the way the service does
    QByteArray token;      // the member who reads and writes
    QString readPath;      // path and query of the page read
    QString insertPath;    // path of the insert
    QByteArray insertBody; // one message
    double seconds = 2.0;  // per measurement slice
    int rounds = 3;        // slices of service and limit, taken in turn
    QString explainFile;   // where the page query's plan goes, if anywhere
    QString only;          // "read" or "insert" to measure only that kind
    qint64 servicePid = 0; // when known, the service's CPU time and thread switches per request are shown
};

// Runs the comparison and prints its table; gives false when a side fails.
bool runLimitMode(const LimitSetup& setup);

} // namespace tavrel::bench
