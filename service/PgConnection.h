#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

struct pg_conn;
struct pg_result;

namespace tavrel::service {

// A failure reported by PostgreSQL (or by libpq when the server cannot be reached).
class PgError : public std::runtime_error {
public:
    PgError(QByteArray sqlState, QString message, QString detail = {}, QString hint = {});
    QByteArray sqlState;
    QString message;
    QString detail;
    QString hint;
};

using PgParam = std::optional<QByteArray>;
using PgParams = std::vector<PgParam>;

class PgResult {
public:
    PgResult() = default;
    explicit PgResult(pg_result* result);
    PgResult(PgResult&&) noexcept;
    PgResult& operator=(PgResult&&) noexcept;
    ~PgResult();

    int rows() const;
    int columns() const;
    bool isNull(int row, int column) const;
    QByteArray value(int row, int column) const;
    // The value in place, without a copy: valid while this result lives. Empty for NULL.
    QByteArrayView view(int row, int column) const;
    QString text(int row, int column) const { return QString::fromUtf8(value(row, column)); }
    QString columnName(int column) const;
    qint64 affectedRows() const;

private:
    pg_result* m_result = nullptr;
};

// One statement of a batch. A prepared one is parsed and planned once per connection and then only
// executed; transaction control (BEGIN, COMMIT) is sent as it is.
struct PgStatement {
    QByteArray sql;
    PgParams params = {};
    bool prepared = true;
};

// One libpq connection. Not thread-safe: a connection belongs to one thread at a time (see PgPool).
class PgConnection {
public:
    static std::unique_ptr<PgConnection> open(const QByteArray& url);
    ~PgConnection();

    PgResult exec(const QByteArray& sql, const PgParams& params = {});
    // Sends every statement in one round trip (libpq pipeline mode, one sync) and gives their results in
    // order. Throws the first failure; the statements after it did not run, and an open transaction is
    // left aborted for the caller (or the pool) to roll back.
    std::vector<PgResult> run(const std::vector<PgStatement>& statements);
    // Forgets the prepared statements (after the schema changed, their result shapes may have).
    void forgetPrepared();
    int schemaGeneration() const { return m_schemaGeneration; }
    void setSchemaGeneration(int generation) { m_schemaGeneration = generation; }
    // Several statements without parameters, in one round trip.
    void execScript(const QByteArray& sql);
    bool isHealthy() const;
    bool inTransaction() const;
    pg_conn* handle() const { return m_conn; }

private:
    explicit PgConnection(pg_conn* conn) : m_conn(conn) {}
    pg_conn* m_conn = nullptr;
    QHash<QByteArray, QByteArray> m_prepared; // statement text → name on this connection
    int m_schemaGeneration = 0;
    int m_lastName = 0;
};

// Text form of a PostgreSQL array literal of texts, for binding as one parameter.
QByteArray pgTextArray(const QList<QString>& values);

} // namespace tavrel::service
