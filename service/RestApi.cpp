/*
 * Serves the REST interface over tables and functions. handle checks the profile headers and
 * resolves the caller, then sends "rpc/…" paths to handleRpc and single-segment paths to
 * handleTable; any RestError, PgError or TokenError thrown on the way becomes a JSON error
 * response. A table request is first turned into a TablePlan by the planner for its HTTP method,
 * with no connection held. execute then runs that plan in one batch after CallerSession's settings
 * and shapes the body and Content-Range. Plans of GET/HEAD requests and the text of insert
 * statements are kept in the shared ReadPlans cache, guarded by its mutex.
 */
#include "RestApi.h"

#include "CallerSession.h"
#include "PgPool.h"
#include "SchemaCache.h"
#include "SqlBuilder.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>
#include <mutex>

namespace tavrel::service {

namespace {

// Flags read from the Prefer header; each stays false unless its exact token is present.
struct Preferences {
    bool representation = false;
    bool mergeDuplicates = false;
    bool ignoreDuplicates = false;
    bool missingDefault = false;
    bool countExact = false;
};

// Splits on commas and trims each token, then compares whole tokens case-sensitively. Unknown
// tokens are ignored and repeats are harmless. For example "return=representation, count=exact"
// sets representation and countExact only.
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

// Turns an empty string into JSON null, so an error body shows null details or hint rather than
// "".
QJsonValue orNull(const QString& s) {
    return s.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(s);
}

RestError invalidJson() {
    return RestError{400, "PGRST102", "Empty or invalid json"};
}

// Shared by planInsert and planUpdate when a body key or columns= entry names no column of the
// table.
RestError unknownColumn(const TableInfo& table, const QString& column) {
    return RestError{
        400, "PGRST204",
        QStringLiteral("Could not find the '%1' column of '%2' in the schema cache").arg(column, table.name)};
}

// JSON values as one JSON array, each copied once into a buffer sized for all of them.
QByteArray arrayBody(const std::vector<QByteArrayView>& items) {
    // Two brackets plus each item and one comma per item, which is one more than needed, so the
    // reserve never falls short. Items of 3 and 5 bytes reserve 2+4+6 = 12 for the 11-byte
    // "[aaa,bbbbb]".
    qsizetype size = 2;
    for (const QByteArrayView item : items)
        size += item.size() + 1;
    QByteArray out;
    out.reserve(size);
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ',';
        out += items[i];
    }
    out += ']';
    return out;
}

} // namespace

// The branches are tried in order and the first match wins; anything unmatched stays 400. For
// example "23505" gives 409. "P0001" is kept out of the 500 branch and so stays 400. "42501" gives
// 401 for the anon role and 403 for any other.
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
    // The SQLSTATE itself becomes the error code; empty detail and hint come out as null.
    return RestError{status, QString::fromLatin1(s), e.message, orNull(e.detail), orNull(e.hint)};
}

// The body always carries all four fields; details and hint may be JSON null.
ApiResponse RestApi::errorResponse(const RestError& error) {
    ApiResponse r = ApiResponse::json(error.status, QJsonObject{{"code", error.code},
                                                                {"message", error.message},
                                                                {"details", error.details},
                                                                {"hint", error.hint}});
    return r;
}

// The snapshot is taken by reference, so after a reload the caller keeps planning against the
// newer snapshot that the returned TableInfo belongs to.
const TableInfo& RestApi::findTable(std::shared_ptr<const SchemaSnapshot>& snapshot, const QString& name) {
    if (const TableInfo* t = snapshot->table("public", name))
        return *t;
    // A miss reloads the schema once, so a table created after the last snapshot is found without
    // a restart.
    snapshot = m_schema->reload();
    if (const TableInfo* t = snapshot->table("public", name))
        return *t;
    // Nothing was found even after the reload; the hint is added only when closestTable offers a
    // name.
    RestError e{404, "PGRST205",
                QStringLiteral("Could not find the table 'public.%1' in the schema cache").arg(name)};
    const QString close = snapshot->closestTable("public", name);
    if (!close.isEmpty())
        e.hint = QStringLiteral("Perhaps you meant the table 'public.%1'").arg(close);
    throw e;
}

// role starts as "anon" so that a PgError raised before the caller is known still maps 42501 to
// 401.
ApiResponse RestApi::handle(const ApiRequest& request, const QString& path, const RequestIdentity& identity) {
    QString role = QStringLiteral("anon");
    try {
        // Both profile headers must be absent or exactly "public"; any other value is refused with
        // 406 before the caller is resolved.
        for (const QByteArray header : {QByteArray("accept-profile"), QByteArray("content-profile")}) {
            const QByteArray profile = request.header(header);
            if (!profile.isEmpty() && profile != "public")
                throw RestError{406, "PGRST106",
                                QStringLiteral("Invalid schema: %1").arg(QString::fromUtf8(profile)),
                                QJsonValue::Null, "Only the following schemas are exposed: public"};
        }
        // Resolving the caller may throw TokenError, which is answered below as 401.
        const Caller& caller = identity.caller();
        role = caller.role;
        // The "rpc/" prefix is four characters, so mid(4) leaves the function name.
        if (path.startsWith("rpc/"))
            return handleRpc(request, caller, path.mid(4));
        // Only a single path segment names a table; an empty path or a nested one such as "a/b" is
        // 404.
        if (path.isEmpty() || path.contains('/'))
            throw RestError{404, "PGRST125", QStringLiteral("Invalid path specified in request URL")};
        return handleTable(request, caller, path);
    } catch (const TokenError& refusal) {
        // An expired token gets PGRST303 and any other refusal PGRST301; the same message also
        // goes into the WWW-Authenticate challenge.
        ApiResponse r =
            errorResponse(RestError{401, refusal.expired() ? "PGRST303" : "PGRST301", refusal.message()});
        r.setHeader("WWW-Authenticate",
                    QStringLiteral("Bearer error=\"invalid_token\", error_description=\"%1\"")
                        .arg(refusal.message())
                        .toUtf8());
        return r;
    } catch (const RestError& e) {
        return errorResponse(e);
    } catch (const PgError& e) {
        // Uses the role as far as it was resolved when the error was thrown.
        return errorResponse(fromPgError(e, role));
    }
}

namespace {

// One request on a table, as read from the HTTP request.
struct TableRequest {
    // Every member is a reference, so a TableRequest is valid only while planTable's locals and
    // the request it was built from are alive.
    const SchemaSnapshot& schema;
    const TableInfo& table;
    const ReadQuery& query;
    const Preferences& prefer;
    const QByteArray& body;
};

// What one request on a table runs and how its answer is shaped, decided before a connection is taken.
struct TablePlan {
    // Run in order after the session statements; execute reads their results in this same order.
    QList<PgStatement> statements;
    std::optional<PgStatement> count; // the total for Prefer: count=exact
    // Chooses CallerSession's ReadOnly access; only planSelect sets it.
    bool readOnly = false;
    bool returnsRows = true; // the statements answer one JSON row each
    // Makes execute pick 201 or 200 from whether any returned row was newly inserted.
    bool upsert = false;
    // 201 for inserts; 200 or 204 for updates and deletes, depending on return=representation.
    int successStatus = 200;
    std::optional<ApiResponse> answer; // known without touching the database
};

// The count uses its own SqlBuilder, so its parameters are numbered from scratch and are not mixed
// with those of the rows query.
TablePlan planSelect(const TableRequest& r) {
    TablePlan plan;
    plan.readOnly = true;
    SqlBuilder sql(r.schema, r.query);
    plan.statements << PgStatement{sql.rowsQuery(r.table, SqlBuilder::qualified(r.table), true).toUtf8(),
                                   sql.params};
    if (r.prefer.countExact) {
        SqlBuilder counter(r.schema, r.query);
        const QString where = counter.rootCondition(r.table);
        // Counts only the rows matching the root filter, under the same _t0 alias the other
        // statements use.
        plan.count = PgStatement{QStringLiteral("SELECT count(*) FROM %1 AS _t0 WHERE %2")
                                     .arg(SqlBuilder::qualified(r.table), where)
                                     .toUtf8(),
                                 counter.params};
    }
    return plan;
}

// Any JSON syntax error is answered as 400 PGRST102.
QJsonDocument parseBody(const QByteArray& body) {
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw invalidJson();
    return doc;
}

// The INSERT of one group of rows depends on the request's shape and the group's columns, never on the
// values, which are bound as the statement's first parameter: the text made once is kept here.
class InsertStatements {
public:
    virtual ~InsertStatements() = default;
    // The statement for `columns`, its first parameter left empty; nullopt when none is kept.
    virtual std::optional<PgStatement> find(const QStringList& columns) = 0;
    // Stores the statement whose first parameter, the rows, has been reset; a later find hands it
    // back for other values.
    virtual void keep(const QStringList& columns, const PgStatement& statement) = 0;
};

// The body may be one object or an array of objects; a single object is wrapped as a one-row
// array, and any non-object element is refused.
TablePlan planInsert(const TableRequest& r, InsertStatements* kept = nullptr) {
    const TableInfo& table = r.table;
    const QJsonDocument doc = parseBody(r.body);
    if (!doc.isObject() && !doc.isArray())
        throw invalidJson();
    // An empty array leaves no rows and no groups, so the plan has no statements; execute then
    // only opens and commits the session and answers 201.
    const QJsonArray rows = doc.isArray() ? doc.array() : QJsonArray{doc.object()};
    for (const auto& row : rows)
        if (!row.isObject())
            throw invalidJson();
    // The columns written: columns= when given, else the keys of the payload (which must agree).
    QStringList columns;
    // columns= wins and the rows are not checked against it. Keys a row lacks become NULL through
    // jsonb_populate_recordset, and keys outside the list are ignored.
    if (r.query.columns) {
        columns = *r.query.columns;
    } else if (!rows.isEmpty()) {
        // QJsonObject keeps its keys sorted, so the comparison ignores key order in the text:
        // {"b":1,"a":2} and {"a":3,"b":4} match.
        columns = rows.first().toObject().keys();
        for (const auto& row : rows)
            if (row.toObject().keys() != columns)
                throw RestError{400, "PGRST102", "All object keys must match"};
    }
    for (const QString& c : columns)
        if (!table.hasColumn(c))
            throw unknownColumn(table, c);
    TablePlan plan;
    plan.successStatus = 201;
    plan.returnsRows = r.prefer.representation;
    plan.upsert = r.prefer.mergeDuplicates || r.prefer.ignoreDuplicates;
    // The conflict target is on_conflict when given, otherwise the primary key; every column in it
    // must exist even when no upsert is asked for.
    const QStringList conflict = r.query.onConflict.isEmpty() ? table.primaryKey : r.query.onConflict;
    for (const QString& c : conflict)
        if (!table.hasColumn(c))
            throw RestError{400, "42703", QStringLiteral("column %1.%2 does not exist").arg(table.name, c)};
    // Merge or ignore needs a conflict target, so a table without a primary key needs on_conflict
    // for an upsert.
    if (plan.upsert && conflict.isEmpty())
        throw RestError{400, "PGRST105", QStringLiteral("An upsert needs a primary key or on_conflict")};

    // With missing=default a key left out takes the column default, so rows are grouped by their keys.
    QList<QPair<QStringList, QJsonArray>> groups;
    // Each row's key set is taken in the order of columns, and groups keep the order in which they
    // first appear. For example rows {a,b}, {a} and {a,b} form two groups, so two INSERTs run.
    if (r.prefer.missingDefault) {
        for (const auto& row : rows) {
            QStringList keys;
            for (const QString& c : columns)
                if (row.toObject().contains(c))
                    keys << c;
            auto it =
                std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == keys; });
            if (it == groups.end())
                groups.append({keys, QJsonArray{row}});
            else
                it->second.append(row);
        }
    } else if (!rows.isEmpty()) {
        // Without missing=default all rows go into one INSERT over every column.
        groups.append({columns, rows});
    }
    const QString target = SqlBuilder::qualified(table);
    // One statement per group, so the plan has as many statements as groups.
    for (const auto& [groupColumns, groupRows] : groups) {
        QByteArray rowsJson = QJsonDocument(groupRows).toJson(QJsonDocument::Compact);
        if (kept) {
            // A kept statement for this shape and column set is reused as is; only its first
            // parameter, the rows, is filled in.
            if (std::optional<PgStatement> statement = kept->find(groupColumns)) {
                statement->params[0] = std::move(rowsJson);
                plan.statements << std::move(*statement);
                continue;
            }
        }
        SqlBuilder builder(r.schema, r.query);
        QStringList quoted;
        for (const QString& c : groupColumns)
            quoted << SqlBuilder::quote(c);
        // The rows are the first parameter, whatever the select binds after them.
        const QString payload = builder.bind(rowsJson);
        // A group with no columns has nothing to select from the payload, so it inserts the column
        // defaults instead.
        QString insert = groupColumns.isEmpty()
                             ? QStringLiteral("INSERT INTO %1 AS _t0 DEFAULT VALUES").arg(target)
                             : QStringLiteral("INSERT INTO %1 AS _t0 (%2) SELECT %2 FROM "
                                              "jsonb_populate_recordset(NULL::%1, %3::jsonb)")
                                   .arg(target, quoted.join(", "), payload);
        // Every written column outside the conflict target is updated from EXCLUDED; the target
        // columns themselves are never reassigned.
        if (plan.upsert) {
            QStringList conflictQuoted, sets;
            for (const QString& c : conflict)
                conflictQuoted << SqlBuilder::quote(c);
            for (const QString& c : groupColumns)
                if (!conflict.contains(c))
                    sets << QStringLiteral("%1 = EXCLUDED.%1").arg(SqlBuilder::quote(c));
            // DO NOTHING both for ignore-duplicates and when every written column belongs to the
            // conflict target, since then there is nothing to SET.
            if (r.prefer.ignoreDuplicates || sets.isEmpty())
                insert += QStringLiteral(" ON CONFLICT (%1) DO NOTHING").arg(conflictQuoted.join(", "));
            else
                insert += QStringLiteral(" ON CONFLICT (%1) DO UPDATE SET %2")
                              .arg(conflictQuoted.join(", "), sets.join(", "));
        }
        if (r.prefer.representation)
            // Each written row as the select asks for it, and whether it was new (an upsert answers 201
            // when any was).
            insert = QStringLiteral("WITH _src AS (%1 RETURNING _t0.*, (_t0.xmax = 0) AS _tavrel_inserted) "
                                    "SELECT %2, _t0._tavrel_inserted FROM _src AS _t0")
                         .arg(insert, builder.selectList(table));
        // params hold the rows first, then whatever the select list bound.
        PgStatement statement{insert.toUtf8(), builder.params};
        if (kept) {
            // The kept copy has its rows parameter reset, so the cache holds only statement text
            // and the select's own binds, never row data.
            PgStatement shape = statement;
            shape.params[0].reset();
            kept->keep(groupColumns, shape);
        }
        plan.statements << std::move(statement);
    }
    return plan;
}

// The body must be one JSON object; each key must be a column of the table and becomes one SET.
TablePlan planUpdate(const TableRequest& r) {
    const QJsonDocument doc = parseBody(r.body);
    if (!doc.isObject())
        throw invalidJson();
    const QJsonObject changes = doc.object();
    QStringList sets;
    for (const QString& c : changes.keys()) {
        if (!r.table.hasColumn(c))
            throw unknownColumn(r.table, c);
        // _r is the body turned into a record of the table's row type, so every value is cast to
        // its column's type.
        sets << QStringLiteral("%1 = _r.%1").arg(SqlBuilder::quote(c));
    }
    SqlBuilder sql(r.schema, r.query);
    // The body is bound before the filter, so it takes the first parameter and the filter's values
    // follow it.
    const QString payload = sql.bind(QJsonDocument(changes).toJson(QJsonDocument::Compact));
    const QString where = sql.rootCondition(r.table);
    TablePlan plan;
    plan.returnsRows = r.prefer.representation;
    plan.successStatus = r.prefer.representation ? 200 : 204;
    // An empty object such as PATCH {} is answered without touching the database: 204, or "[]"
    // with 200 under return=representation.
    if (sets.isEmpty()) {
        // Nothing to change: answer as PostgREST does, with no rows touched.
        plan.answer = r.prefer.representation ? ApiResponse::rawJson(200, "[]") : ApiResponse::empty(204);
        return plan;
    }
    QString update =
        QStringLiteral(
            "UPDATE %1 AS _t0 SET %2 FROM jsonb_populate_record(NULL::%1, %3::jsonb) AS _r WHERE %4")
            .arg(SqlBuilder::qualified(r.table), sets.join(", "), payload, where);
    if (r.prefer.representation)
        update = QStringLiteral("WITH _src AS (%1 RETURNING _t0.*) %2")
                     .arg(update, sql.rowsQuery(r.table, "_src", false));
    plan.statements << PgStatement{update.toUtf8(), sql.params};
    return plan;
}

// Deletes the rows matching the root filter; no body is read.
TablePlan planDelete(const TableRequest& r) {
    SqlBuilder sql(r.schema, r.query);
    QString del = QStringLiteral("DELETE FROM %1 AS _t0 WHERE %2")
                      .arg(SqlBuilder::qualified(r.table), sql.rootCondition(r.table));
    if (r.prefer.representation)
        del = QStringLiteral("WITH _src AS (%1 RETURNING _t0.*) %2")
                  .arg(del, sql.rowsQuery(r.table, "_src", false));
    TablePlan plan;
    plan.returnsRows = r.prefer.representation;
    plan.successStatus = r.prefer.representation ? 200 : 204;
    plan.statements << PgStatement{del.toUtf8(), sql.params};
    return plan;
}

// Runs a plan in one transaction as the caller and shapes the answer as PostgREST does. The whole
// transaction is one round trip, unless a singular answer must first count its rows.
ApiResponse execute(PgPool& pool, const TablePlan& plan, const ApiRequest& request, const Caller& caller) {
    // A singular answer is asked for through the Accept media type; any other Accept gives an
    // array.
    const bool singular = request.header("accept").contains("application/vnd.pgrst.object+json");
    std::vector<PgStatement> batch;
    // Spare room beyond the plan's statements for the session statements, the count and COMMIT.
    batch.reserve(size_t(plan.statements.size()) + 4);
    CallerSession::open(batch, caller, request,
                        plan.readOnly ? CallerSession::Access::ReadOnly : CallerSession::Access::ReadWrite);
    // The plan's results start at this index; the session statements' results come before them.
    const size_t first = batch.size();
    for (const PgStatement& statement : plan.statements)
        batch.push_back(statement);
    if (plan.count)
        batch.push_back(*plan.count);
    // A singular request leaves the transaction open so it can roll back when the row count is not
    // exactly one.
    if (!singular)
        batch.push_back({"COMMIT", {}, false});
    auto conn = pool.acquire();
    // One result per batch statement, indexed like the batch.
    const std::vector<PgResult> results = conn->run(batch);

    // The views point into results, which live until the function returns.
    std::vector<QByteArrayView> items; // in place in the results
    items.reserve(plan.returnsRows ? 64 : 0);
    bool anyInserted = false;
    qint64 affected = 0, returned = 0;
    // Only the plan's own statements are read here; the count result is read separately below.
    for (qsizetype i = 0; i < plan.statements.size(); ++i) {
        const PgResult& result = results[first + size_t(i)];
        affected += result.affectedRows();
        if (!plan.returnsRows)
            continue;
        returned += result.rows();
        for (int r = 0; r < result.rows(); ++r) {
            items.push_back(result.view(r, 0));
            // A second column exists only for inserts with return=representation and holds the
            // inserted flag.
            if (result.columns() > 1)
                anyInserted = anyInserted || result.view(r, 1) == "t";
        }
    }
    // Returned rows when the plan returns rows, else affected rows. A DELETE of 3 rows without
    // representation counts 3.
    const qint64 count = plan.returnsRows ? returned : affected;
    // With 0 or 2 rows the open transaction is rolled back, so a singular write never keeps its
    // changes unless exactly one row is involved.
    if (singular && count != 1) {
        conn->execScript("ROLLBACK");
        throw RestError{406, "PGRST116", "Cannot coerce the result to a single JSON object",
                        QStringLiteral("The result contains %1 rows").arg(count)};
    }
    // The total is the count statement's single value under count=exact, else "*".
    const QByteArray total =
        plan.count ? results[first + size_t(plan.statements.size())].value(0, 0) : QByteArray("*");
    if (singular)
        conn->execScript("COMMIT");

    int status = plan.successStatus;
    // An upsert with representation answers 201 when any row was new or none came back, and 200
    // when every row was an update.
    if (plan.upsert && plan.returnsRows)
        status = anyInserted || returned == 0 ? 201 : 200;
    ApiResponse response;
    if (!plan.returnsRows)
        response = ApiResponse::empty(status);
    else if (singular)
        response = ApiResponse::rawJson(status, items.front().toByteArray(),
                                        "application/vnd.pgrst.object+json; charset=utf-8");
    else
        response = ApiResponse::rawJson(status, arrayBody(items));
    const QByteArray range = count > 0 && plan.returnsRows ? "0-" + QByteArray::number(count - 1) : "*";
    response.setHeader("Content-Range", range + '/' + total);
    return response;
}

} // namespace

namespace {

// GET and HEAD share planSelect. Any other method than those and POST, PATCH and DELETE is 405.
// The query and Prefer header are parsed anew on each call.
TablePlan planTable(const SchemaSnapshot& schema, const TableInfo& table, const ApiRequest& request,
                    InsertStatements* inserts = nullptr) {
    const ReadQuery query = QueryParser::parse(request.query);
    const Preferences prefer = readPreferences(request.header("prefer"));
    const TableRequest tableRequest{schema, table, query, prefer, request.body};
    const QByteArray& method = request.method;
    if (method == "GET" || method == "HEAD")
        return planSelect(tableRequest);
    if (method == "POST")
        return planInsert(tableRequest, inserts);
    if (method == "PATCH")
        return planUpdate(tableRequest);
    if (method == "DELETE")
        return planDelete(tableRequest);
    throw RestError{405, "PGRST117",
                    QStringLiteral("Unsupported HTTP method: %1").arg(QString::fromLatin1(method))};
}

} // namespace

// Plans straight from the given snapshot, with no reload, no cache and no insert reuse; the count
// statement and any ready answer are dropped.
QList<PgStatement> RestApi::tableStatements(const SchemaSnapshot& schema, const ApiRequest& request,
                                            const QString& name) {
    const TableInfo* table = schema.table("public", name);
    if (!table)
        throw RestError{404, "PGRST205", QStringLiteral("Could not find the table 'public.%1'").arg(name)};
    return planTable(schema, *table, request).statements;
}

// Reads of one shape (table, query, Prefer) against one schema run the same statements, whoever asks:
// the caller only enters through the transaction's settings. Planning them again is a good share of a
// read's own time in the service, so the plans of recent reads are kept.
struct RestApi::ReadPlans {
    struct Entry {
        std::shared_ptr<const SchemaSnapshot> schema; // keeps the key's snapshot from being reused
        std::shared_ptr<const TablePlan> plan;
    };
    // Applies to entries and inserts separately. When a map reaches it, that whole map is cleared
    // rather than trimmed.
    static constexpr int kMaxEntries = 512;
    // Guards both entries and inserts.
    std::mutex mutex;
    QHash<QByteArray, Entry> entries;
    // Inserts too, by their shape and the columns of each group of rows (see InsertStatements).
    struct InsertEntry {
        std::shared_ptr<const SchemaSnapshot> schema;
        PgStatement statement;
    };
    QHash<QByteArray, InsertEntry> inserts;

    // Starts with the snapshot's address in hex, then length-prefixed parts so that boundaries
    // cannot blur. "ab" then "c" gives "2:ab|1:c", while "a" then "bc" gives "1:a|2:bc". The body
    // and headers other than Prefer are not part of the key, and the same query parameters in
    // another order give another key.
    static QByteArray keyOf(const SchemaSnapshot* schema, const QString& table, const ApiRequest& request) {
        QByteArray key = QByteArray::number(quintptr(schema), 16);
        const auto add = [&key](const QByteArray& part) {
            key += '|' + QByteArray::number(part.size()) + ':' + part;
        };
        add(request.method);
        add(table.toUtf8());
        add(request.header("prefer"));
        for (const auto& [name, value] : request.query) {
            add(name.toUtf8());
            add(value.toUtf8());
        }
        return key;
    }
};

// ReadPlans is only declared in the header, so it lives behind a shared_ptr created here.
RestApi::RestApi(PgPool* pool, SchemaCache* schema)
    : m_pool(pool), m_schema(schema), m_readPlans(std::make_shared<ReadPlans>()) {}

namespace {

// The insert statements of one request's shape, kept in RestApi's plan cache.
class KeptInserts final : public InsertStatements {
public:
    // Holds a reference to the cache, so it must not outlive the RestApi; handleTable keeps it
    // local to one POST.
    KeptInserts(RestApi::ReadPlans& plans, std::shared_ptr<const SchemaSnapshot> schema, QByteArray shape)
        : m_plans(plans), m_schema(std::move(schema)), m_shape(std::move(shape)) {}

    // Returns a copy of the kept statement, with its rows parameter empty, for the caller to fill.
    std::optional<PgStatement> find(const QStringList& columns) override {
        const QByteArray key = keyOf(columns);
        const std::lock_guard lock(m_plans.mutex);
        const auto it = m_plans.inserts.constFind(key);
        if (it == m_plans.inserts.cend())
            return std::nullopt;
        return it->statement;
    }
    void keep(const QStringList& columns, const PgStatement& statement) override {
        const QByteArray key = keyOf(columns);
        const std::lock_guard lock(m_plans.mutex);
        // A full map is emptied before the new statement goes in.
        if (m_plans.inserts.size() >= RestApi::ReadPlans::kMaxEntries)
            m_plans.inserts.clear();
        m_plans.inserts.insert(key, {m_schema, statement});
    }

private:
    // The request's shape key plus each column name, length-prefixed; the same columns in another
    // order give another key.
    QByteArray keyOf(const QStringList& columns) const {
        QByteArray key = m_shape + "|columns";
        for (const QString& column : columns) {
            const QByteArray name = column.toUtf8();
            key += '|' + QByteArray::number(name.size()) + ':' + name;
        }
        return key;
    }
    RestApi::ReadPlans& m_plans;
    std::shared_ptr<const SchemaSnapshot> m_schema;
    QByteArray m_shape;
};

} // namespace

ApiResponse RestApi::handleTable(const ApiRequest& request, const Caller& caller, const QString& name) {
    // May be replaced by findTable's reload, and the newer snapshot is then used for planning and
    // for the cache key.
    auto snapshot = m_schema->current();
    const TableInfo& table = findTable(snapshot, name);
    std::shared_ptr<const TablePlan> kept;
    const bool read = request.method == "GET" || request.method == "HEAD";
    if (request.method == "POST") {
        // The body is read for every insert; only the statements' text is kept.
        KeptInserts inserts(*m_readPlans, snapshot, ReadPlans::keyOf(snapshot.get(), name, request));
        const TablePlan plan = planTable(*snapshot, table, request, &inserts);
        if (plan.answer)
            return *plan.answer;
        return execute(*m_pool, plan, request, caller);
    }
    // Stays empty for PATCH and DELETE, which are neither looked up nor kept.
    QByteArray key;
    if (read) {
        key = ReadPlans::keyOf(snapshot.get(), name, request);
        // The lock covers only the lookup. Planning happens unlocked, so two threads may plan the
        // same key, and the later insert replaces the earlier one.
        const std::lock_guard lock(m_readPlans->mutex);
        const auto it = m_readPlans->entries.constFind(key);
        if (it != m_readPlans->entries.cend())
            kept = it->plan;
    }
    if (!kept) {
        // Reached for every PATCH and DELETE and for each read not yet kept.
        kept = std::make_shared<const TablePlan>(planTable(*snapshot, table, request));
        if (read) {
            const std::lock_guard lock(m_readPlans->mutex);
            if (m_readPlans->entries.size() >= ReadPlans::kMaxEntries)
                m_readPlans->entries.clear();
            m_readPlans->entries.insert(key, {snapshot, kept});
        }
    }
    const TablePlan& plan = *kept;
    if (plan.answer)
        return *plan.answer;
    ApiResponse response = execute(*m_pool, plan, request, caller);
    // HEAD runs the same select as GET, and only the body is dropped; the status and Content-Range
    // stay.
    if (request.method == "HEAD")
        response.body.clear();
    return response;
}

// keys is sorted for the message. The hint names the parameters of the first overload that exists,
// whatever its fit.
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

// GET and HEAD take the arguments from the query string and run read-only; POST takes them from a
// JSON object body.
ApiResponse RestApi::handleRpc(const ApiRequest& request, const Caller& caller, const QString& name) {
    QJsonObject args;
    const bool readOnly = request.method == "GET" || request.method == "HEAD";
    if (readOnly) {
        // Every value stays a string; select and apikey are never passed on as arguments.
        for (const auto& [k, v] : request.query)
            if (k != "select" && k != "apikey")
                args.insert(k, v);
    } else if (request.method == "POST") {
        // A body that is empty or all whitespace means no arguments.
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
    // The first overload is picked where every parameter without a default is given and every
    // given key names a parameter. For f(a, b with a default), {a} matches, while {a, c} and {b}
    // do not.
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
    // No match reloads the schema once, so a function created since the last snapshot can still be
    // called.
    if (!function) {
        snapshot = m_schema->reload();
        overloads = snapshot->functionsNamed("public", name);
        function = pick(overloads);
    }
    if (!function)
        throw missingFunction(name, keys, overloads);

    QStringList namedArgs, recordColumns;
    // Only the supplied arguments are passed, by name, so omitted ones take their defaults.
    for (const auto& a : function->args) {
        if (!args.contains(a.name))
            continue;
        namedArgs << QStringLiteral("%1 := _r.%1").arg(SqlBuilder::quote(a.name));
        // Each record column carries its parameter's declared type, so jsonb_to_record casts every
        // value before the call.
        recordColumns << QStringLiteral("%1 %2").arg(SqlBuilder::quote(a.name), a.type);
    }
    PgParams params;
    QString from;
    QString call = QStringLiteral("%1.%2(%3)")
                       .arg(SqlBuilder::quote("public"), SqlBuilder::quote(name), namedArgs.join(", "));
    // With no arguments there is no parameter and no FROM clause, and the call stands alone.
    if (!recordColumns.isEmpty()) {
        params.push_back(QJsonDocument(args).toJson(QJsonDocument::Compact));
        from = QStringLiteral(" FROM jsonb_to_record($1::jsonb) AS _r(%1)").arg(recordColumns.join(", "));
    }
    QString sql;
    // A void function is called inside a subquery that yields NULL. A set or row result is joined
    // laterally and each row is turned to JSON text. A scalar is turned to JSON directly.
    if (function->returnsVoid)
        sql = QStringLiteral("SELECT NULL FROM (SELECT %1%2) AS _v").arg(call, from);
    else if (function->returnsSet || function->returnsRow)
        sql = from.isEmpty()
                  ? QStringLiteral("SELECT to_jsonb(_f)::text FROM %1 AS _f").arg(call)
                  : QStringLiteral("SELECT to_jsonb(_f)::text%1 CROSS JOIN LATERAL %2 AS _f").arg(from, call);
    else
        sql = QStringLiteral("SELECT to_jsonb(%1)::text%2").arg(call, from);

    std::vector<PgStatement> batch;
    CallerSession::open(batch, caller, request,
                        readOnly ? CallerSession::Access::ReadOnly : CallerSession::Access::ReadWrite);
    batch.push_back({sql.toUtf8(), params});
    batch.push_back({"COMMIT", {}, false});
    // The call's result is second to last in the batch, just before COMMIT.
    const PgResult result = std::move(m_pool->acquire()->run(batch)[batch.size() - 2]);
    if (function->returnsVoid)
        return ApiResponse::empty(204);
    // A set function always answers a JSON array, "[]" when no rows come back.
    if (function->returnsSet) {
        std::vector<QByteArrayView> items;
        items.reserve(size_t(result.rows()));
        for (int r = 0; r < result.rows(); ++r)
            items.push_back(result.view(r, 0));
        return ApiResponse::rawJson(200, arrayBody(items));
    }
    // A row or scalar function answers the first row's value, or JSON null when there is no row or
    // the value is SQL NULL.
    if (result.rows() == 0 || result.isNull(0, 0))
        return ApiResponse::rawJson(200, "null");
    return ApiResponse::rawJson(200, result.value(0, 0));
}

} // namespace tavrel::service
