/*
 * Builds the statements that make a transaction act as a given caller. open appends a BEGIN and
 * one SELECT of set_config calls to a batch, and begin runs that batch on a connection.
 * realtimeSettings gathers the realtime-style settings into one JSON object, which actAsRealtime
 * applies with a single statement. Every set_config passes true, so each setting ends with its
 * transaction.
 */
#include "CallerSession.h"

#include <QJsonDocument>

namespace tavrel::service {

namespace {
// request.headers as JSON text. A client sends the same headers again and again on its connection, so
// each thread keeps the last one made.
QByteArray headersText(const ApiRequest& request) {
    // The cache compares the whole header list; only a different list rebuilds the text, and an
    // empty lastText forces the first build on each thread.
    thread_local QList<QPair<QByteArray, QByteArray>> lastHeaders;
    thread_local QByteArray lastText;
    if (lastText.isEmpty() || request.headers != lastHeaders) {
        lastText = QJsonDocument(request.headersJson()).toJson(QJsonDocument::Compact);
        lastHeaders = request.headers;
    }
    return lastText;
}
} // namespace

// The SELECT binds $1 to the role, $2 to the claims JSON, $3 to the method, $4 to the path and $5
// to the headers text; role settings stored as "name=value" are split at the first '=', so
// "statement_timeout=8s" sets statement_timeout to 8s, taking those for every database
// (setdatabase 0) and for the current one.
void CallerSession::open(std::vector<PgStatement>& batch, const Caller& caller, const ApiRequest& request,
                         Access access) {
    // ReadOnly adds READ ONLY; both modes run at READ COMMITTED.
    batch.push_back({access == Access::ReadOnly ? "BEGIN ISOLATION LEVEL READ COMMITTED READ ONLY"
                                                : "BEGIN ISOLATION LEVEL READ COMMITTED",
                     {},
                     false});
    // The role's own settings first, while the service still has its own rights to apply them.
    batch.push_back(
        {"SELECT (SELECT count(set_config(split_part(c, '=', 1), substr(c, strpos(c, '=') + 1), true)) "
         "          FROM pg_db_role_setting s, unnest(s.setconfig) AS c "
         "         WHERE s.setrole = to_regrole($1) AND s.setdatabase IN "
         "               (0, (SELECT oid FROM pg_database WHERE datname = current_database()))), "
         "set_config('search_path', 'public, extensions', true), set_config('role', $1, true), "
         "set_config('request.jwt.claims', $2, true), set_config('request.method', $3, true), "
         "set_config('request.path', $4, true), set_config('request.headers', $5, true), "
         "set_config('request.cookies', '{}', true)",
         {caller.role.toUtf8(), caller.claimsJson(), request.method, request.path.toUtf8(),
          headersText(request)}});
}

void CallerSession::begin(PgConnection& conn, const Caller& caller, const ApiRequest& request,
                          Access access) {
    std::vector<PgStatement> batch;
    // Both statements go in one batch, so opening costs one round trip.
    open(batch, caller, request, access);
    conn.run(batch);
}

QByteArray CallerSession::realtimeSettings(const Caller& caller, const QString& topic) {
    const QJsonObject settings{{"role", caller.role},
                               {"request.jwt.claims", QString::fromUtf8(caller.claimsJson())},
                               {"request.jwt.claim.sub", caller.userId},
                               {"request.jwt.claim.role", caller.role},
                               {"realtime.topic", topic}};
    return QJsonDocument(settings).toJson(QJsonDocument::Compact);
}

void CallerSession::actAsRealtime(PgConnection& conn, const Caller& caller, const QString& topic) {
    // jsonb_each_text yields each key and value of the settings object, and count folds the calls
    // into a single row.
    conn.exec("SELECT count(set_config(key, value, true)) FROM jsonb_each_text($1::jsonb)",
              {realtimeSettings(caller, topic)});
}

} // namespace tavrel::service
