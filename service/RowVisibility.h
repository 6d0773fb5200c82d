#pragma once

#include "Credentials.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavrel::service {

class PgConnection;
class PgPool;
struct TableInfo;

// Who may read a changed row, as row-level security decides it, without asking the database once per
// watcher for every change.
//
// A decision is what a select as that watcher finds. It depends on the row only through the columns the
// table's select policies read (taken from the policies themselves), and otherwise on facts elsewhere in
// the database: memberships, bans, roles, access rules. So decisions are kept per watcher and per
// value of those columns (for messages: per channel), and forgotten when the facts change (a person's
// decisions when that person's facts change, all of them otherwise) or the schema is reloaded. The
// decisions still missing for a change are asked of the database in one statement for all watchers.
//
// Used by one thread at a time (the service's change worker), in the order changes were committed.
class RowVisibility {
public:
    struct Watcher {
        QByteArray identity; // identityKey() of the subscriber's caller
        Caller caller;       // its settings are made only when a decision is missing
    };

    explicit RowVisibility(PgPool* pool) : m_pool(pool) {}

    // The identities among the watchers that may read the row of this change (for a delete, the row as
    // it was). A change whose row cannot be checked gives std::nullopt: the caller decides.
    std::optional<QSet<QByteArray>> readers(const TableInfo& table, bool superuser, const QString& type,
                                            const QJsonObject& row, const QList<Watcher>& watchers);

    // The same answer when it is already decided for every watcher, without asking the database;
    // std::nullopt when some decision is missing.
    std::optional<QSet<QByteArray>> decided(const TableInfo& table, const QJsonObject& row,
                                            const QList<Watcher>& watchers) const;

    void forgetUser(const QString& userId);
    void forgetAll();
    // Forgets the decisions of everyone but these identities (those still connected), and hands back
    // the room the forgotten ones took.
    void keepOnly(const QSet<QByteArray>& identities);
    qsizetype size() const { return m_size; }

    // The columns of the target row that a policy expression (pg_node_tree text) reads: attribute
    // numbers, 0 for the whole row. Exposed for tests.
    static QSet<int> policyColumns(const QByteArray& nodeTree);

private:
    QStringList keyColumns(PgConnection& conn, const TableInfo& table);
    static QByteArray subjectOf(const TableInfo& table, const QStringList& columns, const QJsonObject& row);
    void remember(const QByteArray& identity, const QString& userId, const QByteArray& subject, bool seen);

    PgPool* m_pool;
    QHash<QString, QStringList> m_keyColumns;               // "schema.table" -> columns decisions depend on
    QHash<QByteArray, QHash<QByteArray, bool>> m_decisions; // identity -> subject -> may read
    QHash<QString, QSet<QByteArray>> m_identitiesOfUser;
    qsizetype m_size = 0;
};

} // namespace tavrel::service
