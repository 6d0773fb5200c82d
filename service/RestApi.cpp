#include "RestApi.h"

#include "CallerSession.h"
#include "PgPool.h"
#include "SchemaCache.h"
#include "SqlBuilder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>

namespace tavrel::service {

namespace {

struct Preferences {
    bool representation = false;
    bool mergeDuplicates = false;
    bool ignoreDuplicates = false;
    bool missingDefault = false;
    bool countExact = false;
};

Preferences readPreferences(const QByteArray& header) {
    Preferences p;
    for (const QByteArray& raw : header.split(',')) {
        const QByteArray token = raw.trimmed();
        if (token == "return=representation")
            p.representation = true;
        else if (token == "resolution=merge-duplicates")
            p.mergeDuplicates = true;
        else if (token == "resolution=ignore-duplicates")
            p.ignoreDuplicates = true;
        else if (token == "missing=default")
            p.missingDefault = true;
        else if (token == "count=exact")
            p.countExact = true;
    }
    return p;
}

QJsonValue orNull(const QString& s) {
    return s.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(s);
}

RestError invalidJson() {
    return RestError{400, "PGRST102", "Empty or invalid json"};
}

RestError unknownColumn(const TableInfo& table, const QString& column) {
    return RestError{
        400, "PGRST204",
        QStringLiteral("Could not find the '%1' column of '%2' in the schema cache").arg(column, table.name)};
}

struct Rows {
    QList<QByteArray> json;
    bool anyInserted = false;
};

QByteArray arrayBody(const QList<QByteArray>& rows) {
    QByteArray out = "[";
    for (int i = 0; i < rows.size(); ++i) {
        if (i)
            out += ',';
        out += rows[i];
    }
    out += ']';
    return out;
}

} // namespace

RestError RestApi::fromPgError(const PgError& e, const QString& role) {
    const QByteArray& s = e.sqlState;
    int status = 400;
    if (s.startsWith("08") || s.startsWith("53"))
        status = 503;
    else if (s.startsWith("09") || s.startsWith("25") || s.startsWith("2D") || s.startsWith("38") ||
             s.startsWith("39") || s.startsWith("3B") || s.startsWith("40") || s.startsWith("54") ||
             s.startsWith("55") || s.startsWith("57") || s.startsWith("58") || s.startsWith("F0") ||
             s.startsWith("HV") || s.startsWith("XX") || (s.startsWith("P0") && s != "P0001"))
        status = 500;
    else if (s.startsWith("0L") || s.startsWith("0P") || s.startsWith("28"))
        status = 403;
    else if (s == "23503" || s == "23505")
        status = 409;
    else if (s == "25006")
        status = 405;
    else if (s == "42883" || s == "42P01")
        status = 404;
    else if (s == "42501")
        status = role == "anon" ? 401 : 403;
    return RestError{status, QString::fromLatin1(s), e.message, orNull(e.detail), orNull(e.hint)};
}

ApiResponse RestApi::errorResponse(const RestError& error) {
    ApiResponse r = ApiResponse::json(error.status, QJsonObject{{"code", error.code},
                                                                {"message", error.message},
                                                                {"details", error.details},
                                                                {"hint", error.hint}});
    return r;
}

const TableInfo& RestApi::findTable(std::shared_ptr<const SchemaSnapshot>& snapshot, const QString& name) {
    if (const TableInfo* t = snapshot->table("public", name))
        return *t;
    snapshot = m_schema->reload();
    if (const TableInfo* t = snapshot->table("public", name))
        return *t;
    RestError e{404, "PGRST205",
                QStringLiteral("Could not find the table 'public.%1' in the schema cache").arg(name)};
    const QString close = snapshot->closestTable("public", name);
    if (!close.isEmpty())
        e.hint = QStringLiteral("Perhaps you meant the table 'public.%1'").arg(close);
    throw e;
}

ApiResponse RestApi::handle(const ApiRequest& request, const QString& path) {
    Caller caller;
    try {
        for (const QByteArray header : {QByteArray("accept-profile"), QByteArray("content-profile")}) {
            const QByteArray profile = request.header(header);
            if (!profile.isEmpty() && profile != "public")
                throw RestError{406, "PGRST106",
                                QStringLiteral("Invalid schema: %1").arg(QString::fromUtf8(profile)),
                                QJsonValue::Null, "Only the following schemas are exposed: public"};
        }
        QString tokenError;
        bool expired = false;
        const auto resolved =
            m_credentials->resolveAuthorization(request.header("authorization"), &tokenError, &expired);
        if (!resolved) {
            ApiResponse r = errorResponse(RestError{401, expired ? "PGRST303" : "PGRST301", tokenError});
            r.setHeader("WWW-Authenticate",
                        QStringLiteral("Bearer error=\"invalid_token\", error_description=\"%1\"")
                            .arg(tokenError)
                            .toUtf8());
            return r;
        }
        caller = *resolved;
        if (path.startsWith("rpc/"))
            return handleRpc(request, caller, path.mid(4));
        if (path.isEmpty() || path.contains('/'))
            throw RestError{404, "PGRST125", QStringLiteral("Invalid path specified in request URL")};
        return handleTable(request, caller, path);
    } catch (const RestError& e) {
        return errorResponse(e);
    } catch (const PgError& e) {
        return errorResponse(fromPgError(e, caller.role));
    }
}

ApiResponse RestApi::handleTable(const ApiRequest& request, const Caller& caller, const QString& name) {
    auto snapshot = m_schema->current();
    const TableInfo& table = findTable(snapshot, name);
    const ReadQuery query = QueryParser::parse(request.query);
    const Preferences prefer = readPreferences(request.header("prefer"));
    const bool singular = request.header("accept").contains("application/vnd.pgrst.object+json");
    const QByteArray method = request.method;

    SqlBuilder sql(*snapshot, query);
    QList<QByteArray> statements;
    QList<PgParams> statementParams;
    bool returnsRows = true;
    bool upsert = false;
    int successStatus = 200;

    if (method == "GET" || method == "HEAD") {
        statements << sql.rowsQuery(table, SqlBuilder::qualified(table), true).toUtf8();
        statementParams << sql.params;
    } else if (method == "POST") {
        successStatus = 201;
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(request.body, &parseError);
        if (parseError.error != QJsonParseError::NoError || (!doc.isObject() && !doc.isArray()))
            throw invalidJson();
        QJsonArray rows = doc.isArray() ? doc.array() : QJsonArray{doc.object()};
        for (const auto& row : rows)
            if (!row.isObject())
                throw invalidJson();
        // The columns written: columns= when given, else the keys of the payload (which must agree).
        QStringList columns;
        if (query.columns) {
            columns = *query.columns;
        } else if (!rows.isEmpty()) {
            columns = rows.first().toObject().keys();
            for (const auto& row : rows) {
                QStringList keys = row.toObject().keys();
                if (keys != columns)
                    throw RestError{400, "PGRST102", "All object keys must match"};
            }
        }
        for (const QString& c : columns)
            if (!table.hasColumn(c))
                throw unknownColumn(table, c);
        upsert = prefer.mergeDuplicates || prefer.ignoreDuplicates;
        QStringList conflict = query.onConflict.isEmpty() ? table.primaryKey : query.onConflict;
        for (const QString& c : conflict)
            if (!table.hasColumn(c))
                throw RestError{400, "42703",
                                QStringLiteral("column %1.%2 does not exist").arg(table.name, c)};
        if (upsert && conflict.isEmpty())
            throw RestError{400, "PGRST105", QStringLiteral("An upsert needs a primary key or on_conflict")};

        // With missing=default a key left out takes the column default, so rows are grouped by their keys.
        QList<QPair<QStringList, QJsonArray>> groups;
        if (prefer.missingDefault) {
            for (const auto& row : rows) {
                QStringList keys;
                for (const QString& c : columns)
                    if (row.toObject().contains(c))
                        keys << c;
                auto it = std::find_if(groups.begin(), groups.end(),
                                       [&](const auto& g) { return g.first == keys; });
                if (it == groups.end())
                    groups.append({keys, QJsonArray{row}});
                else
                    it->second.append(row);
            }
        } else if (!rows.isEmpty()) {
            groups.append({columns, rows});
        }
        for (const auto& [groupColumns, groupRows] : groups) {
            SqlBuilder builder(*snapshot, query);
            QStringList quoted;
            for (const QString& c : groupColumns)
                quoted << SqlBuilder::quote(c);
            const QString payload = builder.bind(QJsonDocument(groupRows).toJson(QJsonDocument::Compact));
            QString insert;
            if (groupColumns.isEmpty())
                insert = QStringLiteral("INSERT INTO %1 AS _t0 SELECT FROM jsonb_array_elements(%2::jsonb)")
                             .arg(SqlBuilder::qualified(table), payload);
            else
                insert = QStringLiteral("INSERT INTO %1 AS _t0 (%2) SELECT %2 FROM "
                                        "jsonb_populate_recordset(NULL::%1, %3::jsonb)")
                             .arg(SqlBuilder::qualified(table), quoted.join(", "), payload);
            if (groupColumns.isEmpty() && !groupRows.isEmpty())
                insert =
                    QStringLiteral("INSERT INTO %1 AS _t0 DEFAULT VALUES").arg(SqlBuilder::qualified(table));
            if (upsert) {
                QStringList conflictQuoted, sets;
                for (const QString& c : conflict)
                    conflictQuoted << SqlBuilder::quote(c);
                for (const QString& c : groupColumns)
                    if (!conflict.contains(c))
                        sets << QStringLiteral("%1 = EXCLUDED.%1").arg(SqlBuilder::quote(c));
                if (prefer.ignoreDuplicates || sets.isEmpty())
                    insert += QStringLiteral(" ON CONFLICT (%1) DO NOTHING").arg(conflictQuoted.join(", "));
                else
                    insert += QStringLiteral(" ON CONFLICT (%1) DO UPDATE SET %2")
                                  .arg(conflictQuoted.join(", "), sets.join(", "));
            }
            if (prefer.representation) {
                const QString rowsSql = builder.rowsQuery(table, "_src", false);
                insert = QStringLiteral("WITH _src AS (%1 RETURNING _t0.*, (_t0.xmax = 0) AS "
                                        "_tavrel_inserted) %2, _t0._tavrel_inserted FROM _src AS _t0")
                             .arg(insert, rowsSql.section(" FROM _src AS _t0", 0, 0));
            }
            statements << insert.toUtf8();
            statementParams << builder.params;
        }
        returnsRows = prefer.representation;
    } else if (method == "PATCH") {
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(request.body, &parseError);
        if (parseError.error != QJsonParseError::NoError || !doc.isObject())
            throw invalidJson();
        const QJsonObject changes = doc.object();
        QStringList sets;
        for (const QString& c : changes.keys()) {
            if (!table.hasColumn(c))
                throw unknownColumn(table, c);
            sets << QStringLiteral("%1 = _r.%1").arg(SqlBuilder::quote(c));
        }
        const QString payload = sql.bind(QJsonDocument(changes).toJson(QJsonDocument::Compact));
        const QString where = sql.rootCondition(table);
        if (sets.isEmpty()) {
            // Nothing to change: answer as PostgREST does, with no rows touched.
            returnsRows = prefer.representation;
            ApiResponse r = prefer.representation ? ApiResponse::rawJson(200, "[]") : ApiResponse::empty(204);
            return r;
        }
        QString update =
            QStringLiteral(
                "UPDATE %1 AS _t0 SET %2 FROM jsonb_populate_record(NULL::%1, %3::jsonb) AS _r WHERE %4")
                .arg(SqlBuilder::qualified(table), sets.join(", "), payload, where);
        if (prefer.representation) {
            const QString rowsSql = sql.rowsQuery(table, "_src", false);
            update = QStringLiteral("WITH _src AS (%1 RETURNING _t0.*) %2").arg(update, rowsSql);
        }
        statements << update.toUtf8();
        statementParams << sql.params;
        returnsRows = prefer.representation;
        successStatus = prefer.representation ? 200 : 204;
    } else if (method == "DELETE") {
        QString del = QStringLiteral("DELETE FROM %1 AS _t0 WHERE %2")
                          .arg(SqlBuilder::qualified(table), sql.rootCondition(table));
        if (prefer.representation) {
            const QString rowsSql = sql.rowsQuery(table, "_src", false);
            del = QStringLiteral("WITH _src AS (%1 RETURNING _t0.*) %2").arg(del, rowsSql);
        }
        statements << del.toUtf8();
        statementParams << sql.params;
        returnsRows = prefer.representation;
        successStatus = prefer.representation ? 200 : 204;
    } else {
        throw RestError{405, "PGRST117",
                        QStringLiteral("Unsupported HTTP method: %1").arg(QString::fromLatin1(method))};
    }

    const bool readOnly = method == "GET" || method == "HEAD";
    auto conn = m_pool->acquire();
    beginAsCaller(*conn, caller, request, readOnly);
    Rows rows;
    qint64 affected = 0;
    for (int i = 0; i < statements.size(); ++i) {
        const PgResult result = conn->exec(statements[i], statementParams[i]);
        affected += result.affectedRows();
        if (!returnsRows)
            continue;
        for (int r = 0; r < result.rows(); ++r) {
            rows.json << result.value(r, 0);
            if (result.columns() > 1 && result.value(r, 1) == "t")
                rows.anyInserted = true;
        }
    }
    const qint64 count = returnsRows ? rows.json.size() : affected;
    if (singular && count != 1) {
        conn->execScript("ROLLBACK");
        throw RestError{406, "PGRST116", "Cannot coerce the result to a single JSON object",
                        QStringLiteral("The result contains %1 rows").arg(count)};
    }
    QByteArray total = "*";
    if (readOnly && prefer.countExact) {
        SqlBuilder counter(*snapshot, query);
        const QString countSql = QStringLiteral("SELECT count(*) FROM %1 AS _t0 WHERE %2")
                                     .arg(SqlBuilder::qualified(table), counter.rootCondition(table));
        total = conn->exec(countSql.toUtf8(), counter.params).value(0, 0);
    }
    conn->execScript("COMMIT");

    if (upsert && prefer.representation)
        successStatus = rows.anyInserted || rows.json.isEmpty() ? 201 : 200;
    ApiResponse response;
    if (returnsRows) {
        if (singular)
            response = ApiResponse::rawJson(successStatus, rows.json.first(),
                                            "application/vnd.pgrst.object+json; charset=utf-8");
        else
            response = ApiResponse::rawJson(successStatus, arrayBody(rows.json));
    } else {
        response = ApiResponse::empty(successStatus);
    }
    const QByteArray range = count > 0 && returnsRows ? "0-" + QByteArray::number(count - 1) : "*";
    response.setHeader("Content-Range", range + '/' + total);
    if (method == "HEAD")
        response.body.clear();
    return response;
}

static RestError missingFunction(const QString& name, QStringList keys, const QList<FunctionInfo>& known) {
    keys.sort();
    RestError e{404, "PGRST202", {}};
    if (keys.isEmpty()) {
        e.message =
            QStringLiteral("Could not find the function public.%1 without parameters in the schema cache")
                .arg(name);
        e.details =
            QStringLiteral("Searched for the function public.%1 without parameters or with a single unnamed "
                           "json/jsonb parameter, but no matches were found in the schema cache.")
                .arg(name);
    } else {
        e.message = QStringLiteral("Could not find the function public.%1(%2) in the schema cache")
                        .arg(name, keys.join(", "));
        e.details =
            QStringLiteral("Searched for the function public.%1 with parameter%2 %3 or with a single unnamed "
                           "json/jsonb parameter, but no matches were found in the schema cache.")
                .arg(name, keys.size() > 1 ? "s" : "", keys.join(", "));
    }
    if (!known.isEmpty()) {
        QStringList names;
        for (const auto& a : known.first().args)
            names << a.name;
        e.hint = QStringLiteral("Perhaps you meant to call the function public.%1(%2)")
                     .arg(name, names.join(", "));
    }
    return e;
}

ApiResponse RestApi::handleRpc(const ApiRequest& request, const Caller& caller, const QString& name) {
    QJsonObject args;
    const bool readOnly = request.method == "GET" || request.method == "HEAD";
    if (readOnly) {
        for (const auto& [k, v] : request.query)
            if (k != "select" && k != "apikey")
                args.insert(k, v);
    } else if (request.method == "POST") {
        if (!request.body.trimmed().isEmpty()) {
            QJsonParseError parseError;
            const QJsonDocument doc = QJsonDocument::fromJson(request.body, &parseError);
            if (parseError.error != QJsonParseError::NoError || !doc.isObject())
                throw invalidJson();
            args = doc.object();
        }
    } else {
        throw RestError{405, "PGRST101", "Only GET and POST are allowed for calling functions"};
    }
    auto snapshot = m_schema->current();
    QList<FunctionInfo> overloads = snapshot->functionsNamed("public", name);
    const QStringList keys = args.keys();
    auto pick = [&](const QList<FunctionInfo>& candidates) -> const FunctionInfo* {
        for (const auto& f : candidates) {
            QSet<QString> names;
            bool requiredPresent = true;
            for (const auto& a : f.args) {
                names.insert(a.name);
                if (!a.hasDefault && !args.contains(a.name))
                    requiredPresent = false;
            }
            bool allKnown =
                std::all_of(keys.begin(), keys.end(), [&](const QString& k) { return names.contains(k); });
            if (requiredPresent && allKnown)
                return &f;
        }
        return nullptr;
    };
    const FunctionInfo* function = pick(overloads);
    if (!function) {
        snapshot = m_schema->reload();
        overloads = snapshot->functionsNamed("public", name);
        function = pick(overloads);
    }
    if (!function)
        throw missingFunction(name, keys, overloads);

    QStringList namedArgs, recordColumns;
    for (const auto& a : function->args) {
        if (!args.contains(a.name))
            continue;
        namedArgs << QStringLiteral("%1 := _r.%1").arg(SqlBuilder::quote(a.name));
        recordColumns << QStringLiteral("%1 %2").arg(SqlBuilder::quote(a.name), a.type);
    }
    PgParams params;
    QString from;
    QString call = QStringLiteral("%1.%2(%3)")
                       .arg(SqlBuilder::quote("public"), SqlBuilder::quote(name), namedArgs.join(", "));
    if (!recordColumns.isEmpty()) {
        params.push_back(QJsonDocument(args).toJson(QJsonDocument::Compact));
        from = QStringLiteral(" FROM jsonb_to_record($1::jsonb) AS _r(%1)").arg(recordColumns.join(", "));
    }
    QString sql;
    if (function->returnsVoid)
        sql = QStringLiteral("SELECT NULL FROM (SELECT %1%2) AS _v").arg(call, from);
    else if (function->returnsSet || function->returnsRow)
        sql = from.isEmpty()
                  ? QStringLiteral("SELECT to_jsonb(_f)::text FROM %1 AS _f").arg(call)
                  : QStringLiteral("SELECT to_jsonb(_f)::text%1 CROSS JOIN LATERAL %2 AS _f").arg(from, call);
    else
        sql = QStringLiteral("SELECT to_jsonb(%1)::text%2").arg(call, from);

    auto conn = m_pool->acquire();
    beginAsCaller(*conn, caller, request, readOnly);
    const PgResult result = conn->exec(sql.toUtf8(), params);
    conn->execScript("COMMIT");
    if (function->returnsVoid)
        return ApiResponse::empty(204);
    if (function->returnsSet) {
        QList<QByteArray> rows;
        for (int r = 0; r < result.rows(); ++r)
            rows << result.value(r, 0);
        return ApiResponse::rawJson(200, arrayBody(rows));
    }
    if (result.rows() == 0 || result.isNull(0, 0))
        return ApiResponse::rawJson(200, "null");
    return ApiResponse::rawJson(200, result.value(0, 0));
}

} // namespace tavrel::service
