/*
 * Decides which watchers may read a changed row under row-level security, and caches each decision
 * per watcher identity and per "subject": the table name plus the row's values in the columns that
 * the table's select policies read. keyColumns finds those columns by parsing the policy
 * expressions with policyColumns and caches them per table; subjectOf turns a row into its
 * subject. decided answers from the cache alone. readers fills any gaps with one query on a pooled
 * connection, inside a transaction that is rolled back, and stores the answers through remember.
 * forgetUser, keepOnly and forgetAll drop decisions, and m_size counts the identity–subject pairs
 * held.
 */
#include "RowVisibility.h"

#include "CallerSession.h"
#include "PgPool.h"
#include "SchemaCache.h"
#include "SqlBuilder.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace tavrel::service {

namespace {

// Past this many decisions they are all forgotten: a bound on memory, whatever the tables' policies.
constexpr qsizetype kMaxDecisions = 200000;

// Reads the integer after the first occurrence of `field`: it skips spaces, then takes a run of
// '-' and digits. It gives -1 when the field is absent or the run does not parse. Example: node "
// :varno 1 :varattno 3" with field ":varattno " gives 3.
int fieldValue(const QByteArray& node, const char* field) {
    const int at = node.indexOf(field);
    if (at < 0)
        return -1;
    int i = at + int(qstrlen(field));
    while (i < node.size() && node[i] == ' ')
        ++i;
    int end = i;
    while (end < node.size() && (node[end] == '-' || (node[end] >= '0' && node[end] <= '9')))
        ++end;
    bool ok = false;
    const int value = node.mid(i, end - i).toInt(&ok);
    return ok ? value : -1;
}

} // namespace

QSet<int> RowVisibility::policyColumns(const QByteArray& tree) {
    // The expression names the target row as range-table entry 1. Inside a sub-query (a QUERY node) the
    // same entry is reached with varlevelsup equal to the depth of the sub-query; entry 1 at another level
    // is some other relation. Reading more columns than needed only costs cache hits, never correctness.
    QSet<int> columns;
    // A stack with one flag per '{' not yet closed, so that a '}' lowers depth only when it closes
    // a QUERY node.
    QList<bool> isQuery; // one entry per open node
    int depth = 0;
    for (int i = 0; i < tree.size(); ++i) {
        const char c = tree[i];
        // A backslash escapes the next character, so braces inside quoted constants of the tree
        // are not counted as nodes.
        if (c == '\\') {
            ++i;
            continue;
        }
        if (c == '}') {
            if (!isQuery.isEmpty() && isQuery.takeLast())
                --depth;
            continue;
        }
        if (c != '{')
            continue;
        // The node name runs from just after '{' to the first space or '}'.
        int nameEnd = i + 1;
        while (nameEnd < tree.size() && tree[nameEnd] != ' ' && tree[nameEnd] != '}')
            ++nameEnd;
        const QByteArray name = tree.mid(i + 1, nameEnd - i - 1);
        if (name == "VAR") {
            // Only the text up to the VAR's own closing brace is searched, so that fields of later
            // nodes are not picked up.
            const int close = tree.indexOf('}', nameEnd);
            const QByteArray node = tree.mid(nameEnd, close < 0 ? -1 : close - nameEnd);
            const int varno = fieldValue(node, ":varno ");
            const int attno = fieldValue(node, ":varattno ");
            const int levelsUp = fieldValue(node, ":varlevelsup ");
            // Example: in "{QUERY ... {VAR :varno 1 :varattno 2 :varlevelsup 1 ...}}" the VAR is
            // seen at depth 1, so column 2 is kept. Attribute 0 (a whole-row reference) is kept as
            // 0, which keyColumns reads as every column.
            if (varno == 1 && levelsUp == depth && attno >= 0)
                columns.insert(attno);
            else if (varno < 0 || attno < -100 || levelsUp < 0)
                columns.insert(0); // a node this parser does not understand: depend on everything
        }
        // Every opened node is pushed, VAR included, because its closing '}' is met later in the
        // same scan and pops this entry.
        isQuery.append(name == "QUERY");
        if (name == "QUERY")
            ++depth;
    }
    return columns;
}

// Gives the column names that decide a row's subject, and caches them per qualified table name
// until forgetAll. Without row security, or with no select policy that reads the row, the list is
// empty, so all rows of the table share one subject and one decision per watcher.
QStringList RowVisibility::keyColumns(PgConnection& conn, const TableInfo& table) {
    const QString name = table.qualified();
    const auto known = m_keyColumns.constFind(name);
    if (known != m_keyColumns.cend())
        return *known;
    const QByteArray relation = SqlBuilder::qualified(table).toUtf8();
    const PgResult rls =
        conn.exec("SELECT relrowsecurity FROM pg_class WHERE oid = $1::regclass", {relation});
    QSet<int> numbers;
    // Policies are read only when row security is on for the relation. Only those for SELECT ('r')
    // or ALL ('*') that have a USING expression matter to reads.
    if (rls.rows() == 1 && rls.value(0, 0) == "t") {
        const PgResult policies = conn.exec(
            "SELECT polqual::text FROM pg_policy WHERE polrelid = $1::regclass AND polcmd IN ('r', '*') "
            "AND polqual IS NOT NULL",
            {relation});
        for (int i = 0; i < policies.rows(); ++i)
            numbers.unite(policyColumns(policies.value(i, 0)));
    }
    const PgResult attributes =
        conn.exec("SELECT attnum, attname FROM pg_attribute WHERE attrelid = $1::regclass AND attnum > 0 "
                  "AND NOT attisdropped ORDER BY attnum",
                  {relation});
    QStringList columns;
    // Columns come back in attribute order. Any 0 among the policy columns selects every live
    // column.
    for (int i = 0; i < attributes.rows(); ++i)
        if (numbers.contains(0) || numbers.contains(attributes.value(i, 0).toInt()))
            columns << attributes.text(i, 1);
    m_keyColumns.insert(name, columns);
    return columns;
}

void RowVisibility::remember(const QByteArray& identity, const QString& userId, const QByteArray& subject,
                             bool seen) {
    // Past the cap, everything is dropped before the insert, including the cached key columns, so
    // m_size restarts from this one decision.
    if (m_size >= kMaxDecisions)
        forgetAll();
    auto& decisions = m_decisions[identity];
    // m_size counts distinct identity–subject pairs, so overwriting an existing decision does not
    // grow it.
    if (!decisions.contains(subject))
        ++m_size;
    decisions.insert(subject, seen);
    // Identities stored with an empty user id are not indexed by user, so only keepOnly or
    // forgetAll can drop them.
    if (!userId.isEmpty())
        m_identitiesOfUser[userId].insert(identity);
}

void RowVisibility::forgetUser(const QString& userId) {
    // An identity listed for the user but holding no decisions yields an empty map, which
    // subtracts 0.
    const QSet<QByteArray> identities = m_identitiesOfUser.take(userId);
    for (const QByteArray& identity : identities)
        m_size -= m_decisions.take(identity).size();
}

void RowVisibility::keepOnly(const QSet<QByteArray>& identities) {
    for (auto it = m_decisions.begin(); it != m_decisions.end();) {
        if (identities.contains(it.key())) {
            ++it;
            continue;
        }
        // Each dropped identity takes all its subjects out of the count.
        m_size -= it->size();
        it = m_decisions.erase(it);
    }
    for (auto it = m_identitiesOfUser.begin(); it != m_identitiesOfUser.end();) {
        // The user index is trimmed to the kept identities, and users left with none are removed.
        // squeeze then returns the freed hash capacity.
        it->intersect(identities);
        it = it->isEmpty() ? m_identitiesOfUser.erase(it) : std::next(it);
    }
    m_decisions.squeeze();
    m_identitiesOfUser.squeeze();
}

void RowVisibility::forgetAll() {
    m_decisions.clear();
    m_identitiesOfUser.clear();
    // The key columns are cleared too, so that policies are read again after a schema change.
    m_keyColumns.clear();
    m_size = 0;
}

// Builds the cache key. Example: table public.messages, columns [channel_id] and row
// {"channel_id":7,"body":"x"} give "public.messages\n[7]". Rows that agree on the key columns
// share a subject.
QByteArray RowVisibility::subjectOf(const TableInfo& table, const QStringList& columns, const QJsonObject& row) {
    QJsonArray keyValues;
    for (const QString& column : columns)
        keyValues.append(row.value(column));
    return table.qualified().toUtf8() + '\n' + QJsonDocument(keyValues).toJson(QJsonDocument::Compact);
}

// Uses no connection. It gives std::nullopt when the table's key columns are not cached yet, or
// when any watcher lacks a decision for this subject.
std::optional<QSet<QByteArray>> RowVisibility::decided(const TableInfo& table, const QJsonObject& row,
                                                       const QList<Watcher>& watchers) const {
    const auto known = m_keyColumns.constFind(table.qualified());
    if (known == m_keyColumns.cend())
        return std::nullopt;
    const QByteArray subject = subjectOf(table, *known, row);
    QSet<QByteArray> seenBy;
    for (const Watcher& w : watchers) {
        const auto decisions = m_decisions.constFind(w.identity);
        if (decisions == m_decisions.cend())
            return std::nullopt;
        const auto decision = decisions->constFind(subject);
        if (decision == decisions->cend())
            return std::nullopt;
        if (*decision)
            seenBy.insert(w.identity);
    }
    return seenBy;
}

std::optional<QSet<QByteArray>> RowVisibility::readers(const TableInfo& table, bool superuser,
                                                       const QString& type, const QJsonObject& row,
                                                       const QList<Watcher>& watchers) {
    std::optional<PgPool::Lease> conn;
    // Acquires a pooled connection at most once per call, and only when a column lookup or a check
    // needs one.
    auto connection = [&]() -> PgConnection& {
        if (!conn)
            conn.emplace(m_pool->acquire());
        return **conn;
    };
    // Decided rows need no connection at all: the pool's connections are the requests' to use.
    const auto known = m_keyColumns.constFind(table.qualified());
    // A table seen for the first time has its policy columns read on a connection before any
    // subject can be formed.
    const QStringList columns = known != m_keyColumns.cend() ? *known : keyColumns(connection(), table);
    const QByteArray subject = subjectOf(table, columns, row);

    QSet<QByteArray> seenBy;
    QList<Watcher> unknown;
    QSet<QByteArray> asked;
    for (const Watcher& w : watchers) {
        const auto decisions = m_decisions.constFind(w.identity);
        if (decisions != m_decisions.cend()) {
            const auto decision = decisions->constFind(subject);
            if (decision != decisions->cend()) {
                if (*decision)
                    seenBy.insert(w.identity);
                continue;
            }
        }
        // Watchers sharing an identity are checked once, since the decision belongs to the
        // identity.
        if (!asked.contains(w.identity)) {
            asked.insert(w.identity);
            unknown.append(w);
        }
    }
    if (unknown.isEmpty())
        return seenBy;

    // The row as committed is checked as each watcher, in a transaction that is rolled back. A deleted
    // row is put back for the length of the check, which needs the rights of a superuser.
    PgConnection& db = connection();
    const QString qualified = SqlBuilder::qualified(table);
    const QByteArray rowJson = QJsonDocument(row).toJson(QJsonDocument::Compact);
    // On the paths shown, each one after this BEGIN issues ROLLBACK before returning, so the
    // reinsert and the checks leave no trace.
    db.execScript("BEGIN");
    // Checking a deleted row means inserting it again, which is allowed here only with superuser
    // rights; otherwise the caller decides.
    if (type == "DELETE") {
        if (!superuser) {
            db.execScript("ROLLBACK");
            return std::nullopt;
        }
        QStringList cols;
        // Generated columns are left out because the database computes them and rejects explicit
        // values.
        for (const auto& c : table.columns)
            if (!c.generated)
                cols << SqlBuilder::quote(c.name);
        try {
            // With the replica role, ordinary triggers and foreign-key checks do not fire during
            // the reinsert. OVERRIDING SYSTEM VALUE lets identity columns keep their old values,
            // and jsonb_populate_record maps the row's JSON keys onto the table's columns.
            db.execScript("SET LOCAL session_replication_role = replica");
            db.exec(QStringLiteral("INSERT INTO %1 (%2) OVERRIDING SYSTEM VALUE SELECT %2 "
                                   "FROM jsonb_populate_record(NULL::%1, $1::jsonb)")
                        .arg(qualified, cols.join(", "))
                        .toUtf8(),
                    {rowJson});
            // The origin role is restored so that the visibility check runs with normal trigger
            // behaviour.
            db.execScript("SET LOCAL session_replication_role = origin");
        } catch (const PgError& e) {
            // The failed check is logged. Rolling back undoes the partial reinsert, and nothing is
            // remembered.
            qWarning("realtime: cannot check a delete of %s: %s", qPrintable(qualified),
                     qPrintable(e.message));
            db.execScript("ROLLBACK");
            return std::nullopt;
        }
    }
    QList<QString> settings;
    // One settings string per unchecked watcher, built only now and in the same order as unknown.
    // The code reads result row i as the answer for unknown[i].
    for (const Watcher& w : unknown)
        settings << QString::fromUtf8(CallerSession::realtimeSettings(w.caller));
    const PgResult seen =
        db.exec("SELECT unnest(tavrel_service.visible_to($1::regclass, $2::jsonb, $3::text[]))",
                {qualified.toUtf8(), rowJson, pgTextArray(settings)});
    db.execScript("ROLLBACK");
    // No row at all (gone again before this check): nothing is learnt about the others of its kind.
    const bool rowFound = seen.rows() == unknown.size();
    for (int i = 0; i < unknown.size(); ++i) {
        const bool visible = rowFound && seen.value(i, 0) == "t";
        if (rowFound)
            remember(unknown[i].identity, unknown[i].caller.userId, subject, visible);
        if (visible)
            seenBy.insert(unknown[i].identity);
    }
    return seenBy;
}

} // namespace tavrel::service
