/*
 * Wraps libpq: PgConnection opens a session and runs SQL, PgResult owns a result until it clears
 * it, and failures become PgError with SQLSTATE, message, detail and hint. exec sends one
 * parameterised statement, execScript runs a text of several statements and reads every result,
 * and run sends a batch in pipeline mode. run prepares each distinct prepared statement once per
 * connection under a generated name and reuses it on later calls until the cache is dropped.
 * Parameters travel as text, and an empty optional means SQL NULL. pgTextArray builds a quoted
 * text array literal for use as such a parameter.
 */
#include "PgConnection.h"

#include <libpq-fe.h>

namespace tavrel::service {

PgError::PgError(QByteArray state, QString msg, QString det, QString hnt)
    : std::runtime_error(msg.toStdString()), sqlState(std::move(state)), message(std::move(msg)),
      detail(std::move(det)), hint(std::move(hnt)) {}

PgResult::PgResult(pg_result* result) : m_result(result) {}
PgResult::PgResult(PgResult&& other) noexcept : m_result(other.m_result) {
    other.m_result = nullptr;
}
// The result already held is cleared before the other's is taken, and a self-move keeps it
// untouched.
PgResult& PgResult::operator=(PgResult&& other) noexcept {
    if (this != &other) {
        if (m_result)
            PQclear(m_result);
        m_result = other.m_result;
        other.m_result = nullptr;
    }
    return *this;
}
PgResult::~PgResult() {
    if (m_result)
        PQclear(m_result);
}
int PgResult::rows() const {
    return m_result ? PQntuples(m_result) : 0;
}
int PgResult::columns() const {
    return m_result ? PQnfields(m_result) : 0;
}
// isNull, value, view and columnName hand m_result straight to libpq, so they need a held result
// and a row and column in range.
bool PgResult::isNull(int row, int column) const {
    return PQgetisnull(m_result, row, column);
}
QByteArray PgResult::value(int row, int column) const {
    // A NULL field gives an empty array; callers that must tell NULL from empty text ask isNull.
    if (PQgetisnull(m_result, row, column))
        return {};
    return QByteArray(PQgetvalue(m_result, row, column), PQgetlength(m_result, row, column));
}
// The view points into the result's own memory, so it is valid only while this PgResult still
// holds it.
QByteArrayView PgResult::view(int row, int column) const {
    return QByteArrayView(PQgetvalue(m_result, row, column), PQgetlength(m_result, row, column));
}
QString PgResult::columnName(int column) const {
    return QString::fromUtf8(PQfname(m_result, column));
}
qint64 PgResult::affectedRows() const {
    const char* n = m_result ? PQcmdTuples(m_result) : "";
    return n && *n ? QByteArray(n).toLongLong() : 0;
}

static PgError errorFrom(pg_result* result, pg_conn* conn) {
    // With no result to read, the error is built from the connection's own message under state
    // 08006.
    if (!result)
        return PgError("08006", QString::fromUtf8(PQerrorMessage(conn)).trimmed());
    auto field = [&](int code) { return QString::fromUtf8(PQresultErrorField(result, code)); };
    QByteArray state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    if (state.isEmpty())
        state = "08006";
    QString message = field(PG_DIAG_MESSAGE_PRIMARY);
    if (message.isEmpty())
        message = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
    return PgError(state, message, field(PG_DIAG_MESSAGE_DETAIL), field(PG_DIAG_MESSAGE_HINT));
}

std::unique_ptr<PgConnection> PgConnection::open(const QByteArray& url) {
    pg_conn* conn = PQconnectdb(url.constData());
    // PQconnectdb returns a connection object even when it fails, so it is finished here before
    // the error is thrown.
    if (PQstatus(conn) != CONNECTION_OK) {
        // The libpq message never repeats the password of the URL.
        PgError error("08001", QString::fromUtf8(PQerrorMessage(conn)).trimmed());
        PQfinish(conn);
        throw error;
    }
    std::unique_ptr<PgConnection> connection(new PgConnection(conn));
    // Each new session runs in UTC and reports only warnings and above; if this throws, the
    // unique_ptr closes the connection.
    connection->execScript(
        "SET TimeZone = 'UTC'; SET application_name = 'tavrel-service'; SET client_min_messages = warning");
    return connection;
}

PgConnection::~PgConnection() {
    if (m_conn)
        PQfinish(m_conn);
}

PgResult PgConnection::exec(const QByteArray& sql, const PgParams& params) {
    std::vector<const char*> values;
    std::vector<int> lengths;
    values.reserve(params.size());
    for (const auto& p : params) {
        // An empty optional is passed as a null pointer, which libpq sends as SQL NULL; all values
        // go as text, since no formats are given.
        values.push_back(p ? p->constData() : nullptr);
        lengths.push_back(p ? int(p->size()) : 0);
    }
    pg_result* result = PQexecParams(m_conn, sql.constData(), int(params.size()), nullptr, values.data(),
                                     lengths.data(), nullptr, 0);
    const auto status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        PgError error = errorFrom(result, m_conn);
        if (result)
            PQclear(result);
        throw error;
    }
    return PgResult(result);
}

namespace {

// Prepared statements kept per connection; past this many (every request shape is one) they are all
// dropped and prepared again as they come.
constexpr int kMaxPrepared = 512;

struct ParamArrays {
    std::vector<const char*> values;
    std::vector<int> lengths;
    explicit ParamArrays(const PgParams& params) {
        values.reserve(params.size());
        lengths.reserve(params.size());
        for (const auto& p : params) {
            values.push_back(p ? p->constData() : nullptr);
            lengths.push_back(p ? int(p->size()) : 0);
        }
    }
};

} // namespace

void PgConnection::forgetPrepared() {
    if (m_prepared.isEmpty())
        return;
    // The map is cleared before DEALLOCATE ALL, so no name is kept even if that script throws.
    m_prepared.clear();
    execScript("DEALLOCATE ALL");
}

std::vector<PgResult> PgConnection::run(const std::vector<PgStatement>& statements) {
    // With 510 names kept and a batch of 4 statements, 514 exceeds 512, so all are dropped and
    // this batch prepares afresh.
    if (m_prepared.size() + int(statements.size()) > kMaxPrepared)
        forgetPrepared();
    auto lost = [this] { return PgError("08006", QString::fromUtf8(PQerrorMessage(m_conn)).trimmed()); };
    if (!PQenterPipelineMode(m_conn))
        throw lost();
    // What each statement answers with: a Parse result first for a statement prepared in this batch.
    struct Expected {
        bool parse;
        QByteArray newName; // recorded once its Parse succeeds
        QByteArray sql;
    };
    std::vector<Expected> expected;
    expected.reserve(statements.size());
    // Once one send fails, && skips every later send, and no result is read at all.
    bool sent = true;
    for (const PgStatement& statement : statements) {
        const ParamArrays arrays(statement.params);
        const int count = int(statement.params.size());
        if (!statement.prepared) {
            sent = sent && PQsendQueryParams(m_conn, statement.sql.constData(), count, nullptr,
                                             arrays.values.data(), arrays.lengths.data(), nullptr, 0);
            expected.push_back({false, {}, {}});
            continue;
        }
        QByteArray name = m_prepared.value(statement.sql);
        const bool fresh = name.isEmpty();
        if (fresh) {
            name = "tavrel_" + QByteArray::number(++m_lastName);
            sent = sent && PQsendPrepare(m_conn, name.constData(), statement.sql.constData(), count, nullptr);
            // Later statements of this batch with the same text use the name already.
            m_prepared.insert(statement.sql, name);
        }
        sent = sent && PQsendQueryPrepared(m_conn, name.constData(), count, arrays.values.data(),
                                           arrays.lengths.data(), nullptr, 0);
        expected.push_back({fresh, fresh ? name : QByteArray(), statement.sql});
    }
    sent = sent && PQpipelineSync(m_conn);

    std::vector<PgResult> results;
    results.reserve(statements.size());
    std::optional<PgError> failure;
    // Reads every result of one command: the one that counts, then the end marker.
    auto take = [&]() -> pg_result* {
        pg_result* kept = nullptr;
        while (pg_result* r = PQgetResult(m_conn)) {
            if (kept)
                PQclear(kept);
            kept = r;
        }
        return kept;
    };
    auto check = [&](pg_result* r) {
        const auto status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
        // A statement aborted after an earlier error in the same pipeline counts as failed, but it
        // does not replace that first error.
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_PIPELINE_ABORTED)
            return status != PGRES_PIPELINE_ABORTED;
        if (!failure)
            failure = errorFrom(r, m_conn);
        return false;
    };
    if (sent) {
        for (const Expected& e : expected) {
            if (e.parse) {
                pg_result* parsed = take();
                if (!check(parsed))
                    m_prepared.remove(e.sql); // never made: prepare it again next time
                if (parsed)
                    PQclear(parsed);
            }
            pg_result* r = take();
            check(r);
            // Each statement yields one PgResult in order, even when it failed, so results line up
            // with statements until the batch throws.
            results.emplace_back(r);
        }
        pg_result* sync = PQgetResult(m_conn);
        if (!sync || PQresultStatus(sync) != PGRES_PIPELINE_SYNC) {
            if (!failure)
                failure = lost();
        }
        if (sync)
            PQclear(sync);
    } else if (!failure) {
        failure = lost();
    }
    if (!PQexitPipelineMode(m_conn) && !failure)
        failure = lost();
    if (failure) {
        // When the batch never went out whole or the connection dropped, names recorded in this
        // batch or earlier may not exist on the server, so all are forgotten.
        if (!sent || !isHealthy())
            m_prepared.clear();
        throw *failure;
    }
    return results;
}

void PgConnection::execScript(const QByteArray& sql) {
    if (!PQsendQuery(m_conn, sql.constData()))
        throw PgError("08006", QString::fromUtf8(PQerrorMessage(m_conn)).trimmed());
    std::optional<PgError> failure;
    // Every result is drained even after an error, so the connection is ready for the next
    // command; the first error is the one thrown.
    while (pg_result* result = PQgetResult(m_conn)) {
        const auto status = PQresultStatus(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && !failure)
            failure = errorFrom(result, m_conn);
        PQclear(result);
    }
    if (failure)
        throw *failure;
}

bool PgConnection::isHealthy() const {
    return PQstatus(m_conn) == CONNECTION_OK;
}
bool PgConnection::inTransaction() const {
    // Any status but idle counts, including a failed transaction, one still running and an unknown
    // state.
    return PQtransactionStatus(m_conn) != PQTRANS_IDLE;
}

QByteArray pgTextArray(const QList<QString>& values) {
    QByteArray out = "{";
    for (int i = 0; i < values.size(); ++i) {
        if (i)
            out += ',';
        out += '"';
        // Each element is quoted with its quotes and backslashes escaped, so commas, braces and
        // spaces stay literal: the values a"b and c give {"a\"b","c"}.
        for (char c : values[i].toUtf8()) {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        out += '"';
    }
    out += '}';
    return out;
}

} // namespace tavrel::service
