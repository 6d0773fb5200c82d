#include "CallerSession.h"

#include <QJsonDocument>

namespace tavrel::service {

static void begin(PgConnection& conn, const Caller& caller, const QByteArray& method, const QString& path,
                  const QByteArray& headers, bool readOnly) {
    conn.execScript(readOnly ? "BEGIN ISOLATION LEVEL READ COMMITTED READ ONLY"
                             : "BEGIN ISOLATION LEVEL READ COMMITTED");
    conn.exec("SELECT set_config('search_path', 'public, extensions', true), set_config('role', $1, true), "
              "set_config('request.jwt.claims', $2, true), set_config('request.method', $3, true), "
              "set_config('request.path', $4, true), set_config('request.headers', $5, true), "
              "set_config('request.cookies', '{}', true)",
              {caller.role.toUtf8(), caller.claimsJson(), method, path.toUtf8(), headers});
}

void beginAsCaller(PgConnection& conn, const Caller& caller, const ApiRequest& request, bool readOnly) {
    begin(conn, caller, request.method, request.path,
          QJsonDocument(request.headersJson()).toJson(QJsonDocument::Compact), readOnly);
}

void beginAsCaller(PgConnection& conn, const Caller& caller, const QByteArray& method, const QString& path,
                   bool readOnly) {
    begin(conn, caller, method, path, "{}", readOnly);
}

} // namespace tavrel::service
