#pragma once

#include <QList>
#include <QString>
#include <QStringList>

struct pg_conn;

namespace tavrel::service {

// Who a statement runs as, the way the REST layer sets it: a role and the token's claims.
struct Actor {
    QString role;   // "anon" or "authenticated"; empty keeps the session's own rights
    QString userId; // empty for anon

    static Actor anonymous() { return {QStringLiteral("anon"), {}}; }
    static Actor account(const QString& id) { return {QStringLiteral("authenticated"), id}; }
    QString claims() const;
};

struct SqlOutcome {
    bool ok = false;
    QString state;   // SQLSTATE of a failure
    QString message; // primary message of a failure
    QList<QStringList> rows;
    qint64 affected = 0;

    QString value(int row = 0, int column = 0) const;
};

// One libpq connection for tests.
class SqlSession {
public:
    SqlSession() = default;
    ~SqlSession();
    SqlSession(const SqlSession&) = delete;
    SqlSession& operator=(const SqlSession&) = delete;

    bool open(const QString& url, QString* error);
    void close();

    // With parameters one statement runs through the extended protocol; without, the text may hold
    // several statements and the last one's result is given.
    SqlOutcome exec(const QString& sql, const QStringList& params = {});

    // Runs `sql` as the actor inside a transaction that is rolled back afterwards. `prepare` runs
    // first with the session's own rights; `check` runs last, back with the session's own rights,
    // and its result is given in place of the actor's when the actor's statement succeeded.
    SqlOutcome asActor(const Actor& actor, const QString& sql, const QString& prepare = {},
                       const QString& check = {});

    // Runs `sql` as the actor and commits.
    SqlOutcome commitAs(const Actor& actor, const QString& sql);

private:
    bool becomeActor(const Actor& actor, SqlOutcome* failure);

    pg_conn* m_conn = nullptr;
};

} // namespace tavrel::service
