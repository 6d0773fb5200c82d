/*
 * Wraps a libpq connection for database tests. open connects and lowers server messages to
 * warnings; exec runs one statement, with or without text parameters, into an outcome holding
 * string rows and an affected count or an error state and message. becomeActor switches role and
 * JWT claims until the current transaction ends; asActor runs a statement as an actor inside a
 * transaction that it always rolls back, with an optional preparing statement before and a check
 * after under the session's own role, while commitAs keeps the change when it succeeds.
 */
#include "SqlSession.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <libpq-fe.h>

#include <vector>

namespace tavrel::service {

// role is always present; sub and aud are added only with a user id, so an empty id yields a
// claims object with role alone.
QString Actor::claims() const {
    QJsonObject claims{{QStringLiteral("role"), role}};
    if (!userId.isEmpty()) {
        claims.insert(QStringLiteral("sub"), userId);
        claims.insert(QStringLiteral("aud"), QStringLiteral("authenticated"));
    }
    return QString::fromUtf8(QJsonDocument(claims).toJson(QJsonDocument::Compact));
}

// A row or column past the end gives an empty string, as does a SQL null.
QString SqlOutcome::value(int row, int column) const {
    if (row >= rows.size() || column >= rows.at(row).size())
        return {};
    return rows.at(row).at(column);
}

SqlSession::~SqlSession() {
    close();
}

// PQconnectdb returns a connection object even when connecting fails, so the message is copied out
// first and close then frees the object.
bool SqlSession::open(const QString& url, QString* error) {
    close();
    m_conn = PQconnectdb(url.toUtf8().constData());
    if (PQstatus(m_conn) != CONNECTION_OK) {
        if (error)
            *error = QString::fromUtf8(PQerrorMessage(m_conn));
        close();
        return false;
    }
    // Runs only after a good connection, keeping notices below warning out of the test output.
    exec(QStringLiteral("set client_min_messages = warning"));
    return true;
}

void SqlSession::close() {
    if (m_conn)
        PQfinish(m_conn);
    m_conn = nullptr;
}

SqlOutcome SqlSession::exec(const QString& sql, const QStringList& params) {
    SqlOutcome outcome;
    if (!m_conn) {
        outcome.message = QStringLiteral("not connected");
        return outcome;
    }
    PGresult* result = nullptr;
    if (params.isEmpty()) {
        result = PQexec(m_conn, sql.toUtf8().constData());
    } else {
        // The converted bytes must outlive PQexecParams because the pointers refer to them; a null
        // QString is passed as a null pointer, which libpq sends as SQL NULL.
        std::vector<QByteArray> values;
        std::vector<const char*> pointers;
        values.reserve(params.size());
        for (const QString& param : params) {
            values.push_back(param.toUtf8());
            pointers.push_back(param.isNull() ? nullptr : values.back().constData());
        }
        // No parameter types, so the server infers them; text parameters and text results.
        result = PQexecParams(m_conn, sql.toUtf8().constData(), int(params.size()), nullptr, pointers.data(),
                              nullptr, nullptr, 0);
    }
    const ExecStatusType status = PQresultStatus(result);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
        outcome.ok = true;
        for (int r = 0; r < PQntuples(result); ++r) {
            QStringList row;
            for (int c = 0; c < PQnfields(result); ++c)
                row << (PQgetisnull(result, r, c) ? QString() : QString::fromUtf8(PQgetvalue(result, r, c)));
            outcome.rows << row;
        }
        // PQcmdTuples gives an empty string for statements without a count, which converts to 0.
        outcome.affected = QByteArray(PQcmdTuples(result)).toLongLong();
    } else {
        outcome.state = QString::fromUtf8(PQresultErrorField(result, PG_DIAG_SQLSTATE));
        outcome.message = QString::fromUtf8(PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY));
        // Falls back to the connection's message when the result carries no primary message, such
        // as when no result came back at all.
        if (outcome.message.isEmpty())
            outcome.message = QString::fromUtf8(PQerrorMessage(m_conn)).trimmed();
    }
    PQclear(result);
    return outcome;
}

// An empty role keeps the session's own rights. The third argument of set_config is true, so role
// and claims last only until the transaction ends, which is why asActor and commitAs call this
// after begin.
bool SqlSession::becomeActor(const Actor& actor, SqlOutcome* failure) {
    if (actor.role.isEmpty())
        return true; // the session's own rights
    SqlOutcome set = exec(QStringLiteral("select set_config('role', $1, true), "
                                         "set_config('request.jwt.claims', $2, true)"),
                          {actor.role, actor.claims()});
    if (!set.ok && failure)
        *failure = set;
    return set.ok;
}

SqlOutcome SqlSession::asActor(const Actor& actor, const QString& sql, const QString& prepare,
                               const QString& check) {
    exec(QStringLiteral("begin"));
    SqlOutcome outcome;
    bool ready = true;
    if (!prepare.isEmpty()) {
        SqlOutcome prepared = exec(prepare);
        if (!prepared.ok) {
            outcome = prepared;
            outcome.message.prepend(QStringLiteral("preparing failed: "));
            ready = false;
        }
    }
    if (ready && becomeActor(actor, &outcome)) {
        outcome = exec(sql);
        if (outcome.ok && !check.isEmpty()) {
            // The role is reset before the check so that it runs with the session's rights and can
            // see what the actor may not.
            exec(QStringLiteral("reset role"));
            outcome = exec(check);
            if (!outcome.ok)
                outcome.message.prepend(QStringLiteral("checking failed: "));
        }
    }
    // Runs on every path, so nothing done as the actor, the preparing statement included, is kept.
    exec(QStringLiteral("rollback"));
    return outcome;
}

SqlOutcome SqlSession::commitAs(const Actor& actor, const QString& sql) {
    exec(QStringLiteral("begin"));
    SqlOutcome outcome;
    if (becomeActor(actor, &outcome))
        outcome = exec(sql);
    // The change is committed only when switching role and running the statement both succeeded.
    exec(outcome.ok ? QStringLiteral("commit") : QStringLiteral("rollback"));
    return outcome;
}

} // namespace tavrel::service
