/*
 * Builds SQL text for a parsed read query against the schema snapshot, with every identifier
 * quoted and every value bound. rowsQuery and selectList start at alias _t0 and the empty path.
 * rowExpression turns the select items into jsonb_build_object pairs, and each embed recurses
 * through embedExpression, which resolves a foreign key, takes a fresh alias and applies the
 * filters, order and limit whose path names that embed. Values go through bind, which appends to
 * params, so the $n numbers follow the order in which text is built, and the SQL and params must
 * come from the same builder. Bad columns and relationships are thrown as RestError partway
 * through a build.
 */
#include "SqlBuilder.h"

#include <QJsonArray>
#include <QJsonObject>

namespace tavrel::service {

// Doubling every double quote keeps a name as one identifier, so a"b becomes "a""b".
QString SqlBuilder::quote(const QString& identifier) {
    QString out = identifier;
    out.replace('"', "\"\"");
    return '"' + out + '"';
}

// The placeholder number is the count after the push: the first bind gives $1, the third $3.
QString SqlBuilder::bind(const QByteArray& value) {
    params.push_back(value);
    return QStringLiteral("$%1").arg(params.size());
}

QString SqlBuilder::bindNull() {
    params.push_back(std::nullopt);
    return QStringLiteral("$%1").arg(params.size());
}

// Returning the table lets the check be chained. An unknown column fails with 400 and 42703.
const TableInfo& SqlBuilder::requireColumn(const TableInfo& table, const QString& column) const {
    if (!table.hasColumn(column))
        throw RestError{400, "42703", QStringLiteral("column %1.%2 does not exist").arg(table.name, column)};
    return table;
}

static QString describeKey(const ForeignKeyInfo& fk) {
    return QStringLiteral("%1 using %2(%3) and %4(%5)")
        .arg(fk.name, fk.fromTable, fk.fromColumns.join(", "), fk.toTable, fk.toColumns.join(", "));
}

// Collects each foreign key between the origin and the named table, in either direction, that fits
// the hint. A key held by the origin is many-to-one and always to-one. A key held by the target is
// to-one only when its columns form a unique key of the target. Exactly one candidate is returned.
// None gives PGRST200, and many give status 300 with PGRST201 and one details entry per candidate.
Relationship SqlBuilder::resolve(const TableInfo& origin, const SelectItem& embed) const {
    const TableInfo* target = m_schema.table(origin.schema, embed.name);
    QList<Relationship> candidates;
    if (target) {
        for (const auto& fk : m_schema.foreignKeys) {
            // A hint matches a constraint name or a single-column side; for example, hint
            // "author_id" matches a key whose fromColumns is ["author_id"].
            const bool hintMatches = embed.hint.isEmpty() || fk.name == embed.hint ||
                                     (fk.fromColumns.size() == 1 && fk.fromColumns[0] == embed.hint) ||
                                     (fk.toColumns.size() == 1 && fk.toColumns[0] == embed.hint);
            if (!hintMatches)
                continue;
            if (fk.fromSchema == origin.schema && fk.fromTable == origin.name &&
                fk.toSchema == target->schema && fk.toTable == target->name)
                candidates.append({target, fk, true, true});
            // When origin and target are the same table, one key passes both tests and yields two
            // candidates.
            if (fk.fromSchema == target->schema && fk.fromTable == target->name &&
                fk.toSchema == origin.schema && fk.toTable == origin.name) {
                bool unique = false;
                for (const auto& key : target->uniqueKeys) {
                    // Both lists are sorted so column order is ignored: a unique key (b, a)
                    // matches foreign-key columns (a, b).
                    QStringList a = key, b = fk.fromColumns;
                    a.sort();
                    b.sort();
                    unique = unique || a == b;
                }
                candidates.append({target, fk, false, unique});
            }
        }
    }
    if (candidates.size() == 1)
        return candidates.first();
    if (candidates.isEmpty()) {
        RestError e{400, "PGRST200",
                    QStringLiteral("Could not find a relationship between '%1' and '%2' in the schema cache")
                        .arg(origin.name, embed.name)};
        e.details =
            embed.hint.isEmpty()
                ? QStringLiteral("Searched for a foreign key relationship between '%1' and '%2' in the "
                                 "schema '%3', but no matches were found.")
                      .arg(origin.name, embed.name, origin.schema)
                : QStringLiteral("Searched for a foreign key relationship between '%1' and '%2' using the "
                                 "hint '%3' in the schema '%4', but no matches were found.")
                      .arg(origin.name, embed.name, embed.hint, origin.schema);
        // A close table name is suggested only when the named table itself is not in the snapshot.
        if (!target) {
            const QString close = m_schema.closestTable(origin.schema, embed.name);
            if (!close.isEmpty())
                e.hint = QStringLiteral("Perhaps you meant '%1' instead of '%2'.").arg(close, embed.name);
        }
        throw e;
    }
    RestError e{
        300, "PGRST201",
        QStringLiteral("Could not embed because more than one relationship was found for '%1' and '%2'")
            .arg(origin.name, embed.name)};
    QJsonArray details;
    QStringList options;
    for (const auto& c : candidates) {
        details.append(QJsonObject{
            {"cardinality", c.originHoldsKey ? "many-to-one" : (c.toOne ? "one-to-one" : "one-to-many")},
            {"embedding", QStringLiteral("%1 with %2").arg(origin.name, embed.name)},
            {"relationship", describeKey(c.key)}});
        options << QStringLiteral("'%1!%2'").arg(embed.name, c.key.name);
    }
    e.details = details;
    e.hint =
        QStringLiteral("Try changing '%1' to one of the following: %2. Find the desired relationship in the "
                       "'details' key.")
            .arg(embed.name, options.join(", "));
    throw e;
}

// Key names are bound as parameters, while columns are quoted from the catalogue. A star expands
// to every column of the table in catalogue order. A column uses item.key() as its JSON key and
// item.name as its source. An embed's path is the dotted chain of keys, such as "author.posts",
// which is how its filters, order and limit are found.
QString SqlBuilder::rowExpression(const TableInfo& table, const QString& alias,
                                  const QList<SelectItem>& items, const QString& path) {
    QStringList pairs;
    for (const auto& item : items) {
        switch (item.kind) {
        case SelectItem::Kind::Star:
            for (const auto& c : table.columns)
                pairs << QStringLiteral("%1::text, %2.%3").arg(bind(c.name.toUtf8()), alias, quote(c.name));
            break;
        case SelectItem::Kind::Column:
            requireColumn(table, item.name);
            pairs
                << QStringLiteral("%1::text, %2.%3").arg(bind(item.key().toUtf8()), alias, quote(item.name));
            break;
        case SelectItem::Kind::Embed: {
            const QString childPath = path.isEmpty() ? item.key() : path + '.' + item.key();
            pairs << QStringLiteral("%1::text, %2")
                         .arg(bind(item.key().toUtf8()), embedExpression(table, alias, item, childPath));
            break;
        }
        }
    }
    if (pairs.isEmpty())
        return QStringLiteral("'{}'::jsonb");
    // jsonb_build_object takes at most 100 arguments; longer lists are built in parts and merged.
    QStringList chunks;
    // Fifty pairs make 100 arguments. For example, 120 pairs become objects of 50, 50 and 20
    // joined with ||, and on a repeated key the later object wins.
    for (int i = 0; i < pairs.size(); i += 50)
        chunks << QStringLiteral("jsonb_build_object(%1)").arg(pairs.mid(i, 50).join(", "));
    return chunks.join(" || ");
}

// Columns are paired by position. When the origin holds the key, the target's referenced columns
// equal the origin's referencing ones; otherwise the target's referencing columns equal the
// origin's referenced ones.
static QString joinCondition(const Relationship& rel, const QString& originAlias,
                             const QString& targetAlias) {
    QStringList parts;
    for (int i = 0; i < rel.key.fromColumns.size(); ++i) {
        const QString from = SqlBuilder::quote(rel.key.fromColumns[i]);
        const QString to = SqlBuilder::quote(rel.key.toColumns[i]);
        if (rel.originHoldsKey)
            parts << QStringLiteral("%1.%2 = %3.%4").arg(targetAlias, to, originAlias, from);
        else
            parts << QStringLiteral("%1.%2 = %3.%4").arg(targetAlias, from, originAlias, to);
    }
    return parts.join(" AND ");
}

QString SqlBuilder::embedExpression(const TableInfo& origin, const QString& originAlias,
                                    const SelectItem& item, const QString& path) {
    const Relationship rel = resolve(origin, item);
    const TableInfo& target = *rel.target;
    // The alias is taken before recursing, so nested embeds get higher numbers and never reuse it.
    const QString alias = newAlias();
    QString where = joinCondition(rel, originAlias, alias);
    const QString filters = filterConditions(target, alias, path);
    if (!filters.isEmpty())
        where += " AND " + filters;
    const QString expr = rowExpression(target, alias, item.children, path);
    // A to-one embed gives one object, or NULL when no row matches. Order and limit are not
    // applied to it.
    if (rel.toOne)
        return QStringLiteral("(SELECT %1 FROM %2 AS %3 WHERE %4 LIMIT 1)")
            .arg(expr, qualified(target), alias, where);
    // A to-many embed aggregates into an array, '[]' when nothing matches, with that path's order,
    // limit and offset applied inside the subquery.
    const QString inner = newAlias();
    return QStringLiteral("(SELECT COALESCE(jsonb_agg(%1.j), '[]'::jsonb) FROM (SELECT %2 AS j FROM %3 AS %4 "
                          "WHERE %5%6%7) AS %1)")
        .arg(inner, expr, qualified(target), alias, where, orderClause(target, alias, path),
             limitClause(path));
}

// Only filters whose path equals this path are used, and the root uses the empty path. Each
// filter's column must exist, or the request fails.
QString SqlBuilder::filterConditions(const TableInfo& table, const QString& alias, const QString& path) {
    QStringList conditions;
    for (const auto& f : m_query.filters) {
        if (f.path != path)
            continue;
        requireColumn(table, f.column);
        const QString column = alias + '.' + quote(f.column);
        QString condition;
        // The value is uppercased after IS, so "null" gives IS NULL and "not_null" gives IS NOT
        // NULL.
        if (f.op == "is") {
            const QString v = f.value.toLower();
            condition = v == "not_null" ? column + " IS NOT NULL" : column + " IS " + v.toUpper();
        } else if (f.op == "in") {
            // The whole list is bound as one text array parameter.
            condition = QStringLiteral("%1 = ANY(%2)").arg(column, bind(pgTextArray(f.list)));
        } else if (f.op == "like" || f.op == "ilike") {
            QString pattern = f.value;
            // The star wildcard maps to SQL's percent, so "ab*" becomes 'ab%'.
            pattern.replace('*', '%');
            condition = QStringLiteral("%1 %2 %3").arg(column, f.op.toUpper(), bind(pattern.toUtf8()));
        } else {
            static const QHash<QString, QString> ops = {{"eq", "="},   {"neq", "<>"}, {"gt", ">"},
                                                        {"gte", ">="}, {"lt", "<"},   {"lte", "<="}};
            condition = QStringLiteral("%1 %2 %3").arg(column, ops.value(f.op), bind(f.value.toUtf8()));
        }
        // Negation wraps the finished condition, so "not.in" becomes NOT (col = ANY($n)).
        conditions << (f.negate ? QStringLiteral("NOT (%1)").arg(condition) : condition);
    }
    // Filters on embeds that no select item names are a mistake worth reporting.
    return conditions.join(" AND ");
}

QString SqlBuilder::orderClause(const TableInfo& table, const QString& alias, const QString& path) {
    const auto terms = m_query.order.value(path);
    if (terms.isEmpty())
        return {};
    QStringList parts;
    for (const auto& t : terms) {
        requireColumn(table, t.column);
        QString part = alias + '.' + quote(t.column) + (t.descending ? " DESC" : " ASC");
        // When nullsFirst is unset, the database's default null placement is kept.
        if (t.nullsFirst)
            part += *t.nullsFirst ? " NULLS FIRST" : " NULLS LAST";
        parts << part;
    }
    return " ORDER BY " + parts.join(", ");
}

QString SqlBuilder::limitClause(const QString& path) {
    QString out;
    // Limit and offset are looked up separately, so either may appear without the other.
    if (m_query.limit.contains(path))
        out += QStringLiteral(" LIMIT %1").arg(m_query.limit.value(path));
    if (m_query.offset.contains(path))
        out += QStringLiteral(" OFFSET %1").arg(m_query.offset.value(path));
    return out;
}

QString SqlBuilder::rootCondition(const TableInfo& table) {
    const QString c = filterConditions(table, "_t0", QString());
    // TRUE lets callers always write a WHERE clause, even when there are no root filters.
    return c.isEmpty() ? QStringLiteral("TRUE") : c;
}

QString SqlBuilder::selectList(const TableInfo& table) {
    return QStringLiteral("(%1)::text").arg(rowExpression(table, "_t0", m_query.select, QString()));
}

// The select list is built before the filters, so its parameters take the lower numbers. When the
// flag is false, every row of source is returned unfiltered and unordered.
QString SqlBuilder::rowsQuery(const TableInfo& table, const QString& source, bool withFiltersOrderLimit) {
    QString sql = QStringLiteral("SELECT %1 FROM %2 AS _t0").arg(selectList(table), source);
    if (withFiltersOrderLimit) {
        const QString where = filterConditions(table, "_t0", QString());
        if (!where.isEmpty())
            sql += " WHERE " + where;
        sql += orderClause(table, "_t0", QString()) + limitClause(QString());
    }
    return sql;
}

} // namespace tavrel::service
