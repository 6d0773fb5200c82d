/*
 * Loads the database catalogue into an immutable snapshot and shares it between threads. The
 * snapshot holds tables and views in four schemas with their columns and keys, plus foreign keys
 * and public functions. current hands out the cached snapshot and loads one only when none exists.
 * reload lets one load run at a time through m_loadMutex, skips an unforced reload within a second
 * of the last one, tells the pool that prepared statements are stale, and swaps the pointer under
 * m_mutex; readers holding the old shared_ptr keep using it. editDistance and closestTable suggest
 * a near table name when a lookup misses.
 */
#include "SchemaCache.h"

#include "PgPool.h"

#include <algorithm>

namespace tavrel::service {

// Linear search that returns the first column with that exact name. The pointer stays valid while
// this TableInfo is neither changed nor destroyed.
const ColumnInfo* TableInfo::column(const QString& n) const {
    for (const auto& c : columns)
        if (c.name == n)
            return &c;
    return nullptr;
}

const TableInfo* SchemaSnapshot::table(const QString& schema, const QString& name) const {
    const auto it = tables.constFind(schema + '.' + name);
    return it == tables.cend() ? nullptr : &*it;
}

// The hash can hold several entries per name, so every overload of the function is returned.
QList<FunctionInfo> SchemaSnapshot::functionsNamed(const QString& schema, const QString& name) const {
    return functions.values(schema + '.' + name);
}

// Levenshtein distance between the two strings, using two rolling rows of length |b|+1 instead of
// a full matrix. Example: "user" against "users" gives 1, and "kitten" against "sitting" gives 3.
int editDistance(const QString& a, const QString& b) {
    std::vector<int> previous(size_t(b.size()) + 1), row(size_t(b.size()) + 1);
    for (int j = 0; j <= b.size(); ++j)
        previous[size_t(j)] = j;
    for (int i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (int j = 1; j <= b.size(); ++j) {
            const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
            row[size_t(j)] =
                std::min({previous[size_t(j)] + 1, row[size_t(j - 1)] + 1, previous[size_t(j - 1)] + cost});
        }
        std::swap(previous, row);
    }
    return previous[size_t(b.size())];
}

QString SchemaSnapshot::closestTable(const QString& schema, const QString& name) const {
    QString best;
    // Only names at distance 3 or less qualify. Ties keep the first one found in the hash's
    // iteration order, and no match gives an empty string.
    int bestDistance = 4;
    for (const auto& t : tables) {
        if (t.schema != schema)
            continue;
        const int d = editDistance(t.name, name);
        if (d < bestDistance) {
            bestDistance = d;
            best = t.name;
        }
    }
    return best;
}

std::shared_ptr<const SchemaSnapshot> SchemaCache::current() {
    {
        std::lock_guard lock(m_mutex);
        // The lock covers only the check, so the load below runs without holding m_mutex.
        if (m_snapshot)
            return m_snapshot;
    }
    return reload(true);
}

std::shared_ptr<const SchemaSnapshot> SchemaCache::reload(bool force) {
    // One load at a time; readers of the current snapshot never wait for it.
    std::lock_guard loading(m_loadMutex);
    // The time is taken before loading, so the one-second window counts from the start of this
    // load.
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(m_mutex);
        if (m_snapshot && !force && now - m_loadedAt < std::chrono::seconds(1))
            return m_snapshot;
    }
    std::shared_ptr<const SchemaSnapshot> fresh;
    {
        // The lease's scope ends before schemaChanged is called.
        auto lease = m_pool->acquire();
        fresh = load(*lease);
    }
    // Statements prepared against the old catalogue may no longer fit it.
    m_pool->schemaChanged();
    std::lock_guard lock(m_mutex);
    m_snapshot = fresh;
    m_loadedAt = now;
    return fresh;
}

static QStringList textArray(const QByteArray& literal) {
    // Only identifiers from the catalogue come through here; they are returned by array_to_json.
    QStringList out;
    // Drops the outer braces of an array literal. Example: {id,"Order Id"} gives ["id", "Order
    // Id"], and {} gives an empty list.
    QByteArray inner = literal.mid(1, literal.size() - 2);
    if (inner.isEmpty())
        return out;
    for (QByteArray item : inner.split(',')) {
        item = item.trimmed();
        // Double-quoted items are unquoted, and their escaped quotes and backslashes are restored.
        if (item.startsWith('"') && item.endsWith('"'))
            item = item.mid(1, item.size() - 2).replace("\\\"", "\"").replace("\\\\", "\\");
        out << QString::fromUtf8(item);
    }
    return out;
}

std::shared_ptr<SchemaSnapshot> SchemaCache::load(PgConnection& conn) {
    auto snap = std::make_shared<SchemaSnapshot>();
    snap->superuser =
        conn.exec("select rolsuper from pg_roles where rolname = current_user").value(0, 0) == "t";

    // Covers tables, views, materialized views, foreign tables and partitioned tables. The last
    // column tells whether the table belongs to the realtime publication.
    const auto tables = conn.exec(R"SQL(
select n.nspname, c.relname, c.oid,
       exists(select 1 from pg_publication_tables p
               where p.pubname = 'supabase_realtime' and p.schemaname = n.nspname and p.tablename = c.relname)
from pg_class c join pg_namespace n on n.oid = c.relnamespace
where c.relkind in ('r','v','m','f','p') and n.nspname in ('public','storage','realtime','auth')
)SQL");
    QHash<QByteArray, QString> keyByOid;
    for (int r = 0; r < tables.rows(); ++r) {
        TableInfo t;
        t.schema = tables.text(r, 0);
        t.name = tables.text(r, 1);
        t.realtime = tables.value(r, 3) == "t";
        // The oid text maps catalogue rows back to "schema.name" keys. Relations outside the
        // loaded schemas have no entry and so give an empty key.
        keyByOid.insert(tables.value(r, 2), t.qualified());
        snap->tables.insert(t.qualified(), t);
    }

    const auto columns = conn.exec(R"SQL(
select a.attrelid, a.attname, format_type(a.atttypid, a.atttypmod), t.typname, a.atthasdef, a.attgenerated <> ''
from pg_attribute a
join pg_class c on c.oid = a.attrelid join pg_namespace n on n.oid = c.relnamespace
join pg_type t on t.oid = a.atttypid
where a.attnum > 0 and not a.attisdropped and c.relkind in ('r','v','m','f','p')
  and n.nspname in ('public','storage','realtime','auth')
order by a.attrelid, a.attnum
)SQL");
    // Rows are ordered by attribute number, so columns are appended in table order.
    for (int r = 0; r < columns.rows(); ++r) {
        const QString key = keyByOid.value(columns.value(r, 0));
        auto it = snap->tables.find(key);
        if (it == snap->tables.end())
            continue;
        it->columns.append({columns.text(r, 1), columns.text(r, 2), columns.text(r, 3),
                            columns.value(r, 4) == "t", columns.value(r, 5) == "t"});
    }

    const auto constraints = conn.exec(R"SQL(
select co.conname, co.contype, co.conrelid, co.confrelid,
       (select array_agg(a.attname order by k.i) from unnest(co.conkey) with ordinality k(n, i)
          join pg_attribute a on a.attrelid = co.conrelid and a.attnum = k.n),
       (select array_agg(a.attname order by k.i) from unnest(co.confkey) with ordinality k(n, i)
          join pg_attribute a on a.attrelid = co.confrelid and a.attnum = k.n)
from pg_constraint co
where co.contype in ('p','u','f')
)SQL");
    for (int r = 0; r < constraints.rows(); ++r) {
        const QByteArray type = constraints.value(r, 1);
        const QString from = keyByOid.value(constraints.value(r, 2));
        // Constraints on relations outside the loaded schemas are skipped.
        if (from.isEmpty())
            continue;
        const QStringList fromColumns = textArray(constraints.value(r, 4));
        if (type == "p" || type == "u") {
            auto it = snap->tables.find(from);
            if (type == "p")
                it->primaryKey = fromColumns;
            // A primary key is appended to uniqueKeys as well as stored as primaryKey.
            it->uniqueKeys.append(fromColumns);
            continue;
        }
        const QString to = keyByOid.value(constraints.value(r, 3));
        // Foreign keys that point outside the loaded schemas are dropped.
        if (to.isEmpty())
            continue;
        const auto& fromTable = snap->tables[from];
        const auto& toTable = snap->tables[to];
        snap->foreignKeys.append({constraints.text(r, 0), fromTable.schema, fromTable.name, fromColumns,
                                  toTable.schema, toTable.name, textArray(constraints.value(r, 5))});
    }
    // Unique indexes count as unique keys too (one-to-one embeds).
    const auto indexes = conn.exec(R"SQL(
select i.indrelid, (select array_agg(a.attname order by k.i) from unnest(i.indkey) with ordinality k(n, i)
                      join pg_attribute a on a.attrelid = i.indrelid and a.attnum = k.n)
from pg_index i where i.indisunique and i.indpred is null and i.indexprs is null
)SQL");
    // Only plain unique indexes count, not partial or expression ones. The indexes behind primary
    // keys and unique constraints also match, so uniqueKeys can list the same columns twice.
    for (int r = 0; r < indexes.rows(); ++r) {
        auto it = snap->tables.find(keyByOid.value(indexes.value(r, 0)));
        if (it != snap->tables.end())
            it->uniqueKeys.append(textArray(indexes.value(r, 1)));
    }

    const auto functions = conn.exec(R"SQL(
select n.nspname, p.proname, p.proargnames, p.proargmodes,
       array(select format_type(t, null) from unnest(coalesce(p.proallargtypes, p.proargtypes::oid[])) t),
       p.pronargdefaults, format_type(p.prorettype, null), p.proretset, p.prorettype = 'pg_catalog.void'::regtype,
       rt.typtype = 'c' or p.prorettype = 'pg_catalog.record'::regtype, p.provolatile = 'v', p.pronargs
from pg_proc p join pg_namespace n on n.oid = p.pronamespace join pg_type rt on rt.oid = p.prorettype
where n.nspname = 'public' and p.prokind = 'f'
)SQL");
    for (int r = 0; r < functions.rows(); ++r) {
        FunctionInfo f;
        f.schema = functions.text(r, 0);
        f.name = functions.text(r, 1);
        const QStringList names = functions.isNull(r, 2) ? QStringList() : textArray(functions.value(r, 2));
        const QStringList modes = functions.isNull(r, 3) ? QStringList() : textArray(functions.value(r, 3));
        const QStringList types = textArray(functions.value(r, 4));
        const int defaults = functions.value(r, 5).toInt();
        const int inputCount = functions.value(r, 11).toInt();
        bool callable = true;
        int inputIndex = 0;
        // Types come from proallargtypes when it is present, so output and table columns appear
        // too; modes 'o' and 't' skip them. A function without modes has only inputs.
        for (int i = 0; i < types.size(); ++i) {
            const QString mode = i < modes.size() ? modes[i] : QStringLiteral("i");
            if (mode == "o" || mode == "t")
                continue;
            const QString name = i < names.size() ? names[i] : QString();
            // A function with any unnamed input cannot be called by argument name, so it is left
            // out of the snapshot.
            if (name.isEmpty())
                callable = false;
            // Defaults cover the last inputs. Example: 3 inputs with 1 default give inputs 0 and 1
            // no default and input 2 a default.
            f.args.append({name, types[i], inputIndex >= inputCount - defaults});
            ++inputIndex;
        }
        if (!callable)
            continue;
        f.returnType = functions.text(r, 6);
        f.returnsSet = functions.value(r, 7) == "t";
        f.returnsVoid = functions.value(r, 8) == "t";
        f.returnsRow = functions.value(r, 9) == "t";
        f.isVolatile = functions.value(r, 10) == "t";
        snap->functions.insert(f.schema + '.' + f.name, f);
    }
    return snap;
}

} // namespace tavrel::service
