#pragma once

#include "PgConnection.h"
#include "QueryParser.h"
#include "SchemaCache.h"

#include <QString>

namespace tavrel::service {

struct Relationship {
    const TableInfo* target = nullptr;
    ForeignKeyInfo key;
    bool originHoldsKey = true; // many-to-one when true
    bool toOne = true;          // object (true) or array (false)
};

// Turns a parsed request into SQL whose identifiers all come from the catalogue (quoted) and whose
// values are all bound parameters.
class SqlBuilder {
public:
    SqlBuilder(const SchemaSnapshot& schema, const ReadQuery& query) : m_schema(schema), m_query(query) {}

    static QString quote(const QString& identifier);
    static QString qualified(const TableInfo& table) { return quote(table.schema) + '.' + quote(table.name); }

    // One text row of JSON per selected row: "SELECT <selectList> FROM <source> AS _t0 ...".
    // `source` is a table name or the name of a data-modifying CTE.
    QString rowsQuery(const TableInfo& table, const QString& source, bool withFiltersOrderLimit);
    // The JSON text of one row of alias _t0 as the request's select asks for it, embeds included.
    QString selectList(const TableInfo& table);
    // "<expr>" that is true for the rows the root filters keep (for UPDATE/DELETE/count), on alias _t0.
    QString rootCondition(const TableInfo& table);
    QString bind(const QByteArray& value);
    QString bindNull();

    const TableInfo& requireColumn(const TableInfo& table, const QString& column) const;
    Relationship resolve(const TableInfo& origin, const SelectItem& embed) const;

    PgParams params;

private:
    QString rowExpression(const TableInfo& table, const QString& alias, const QList<SelectItem>& items,
                          const QString& path);
    QString embedExpression(const TableInfo& origin, const QString& originAlias, const SelectItem& item,
                            const QString& path);
    QString filterConditions(const TableInfo& table, const QString& alias, const QString& path);
    QString orderClause(const TableInfo& table, const QString& alias, const QString& path);
    QString limitClause(const QString& path);
    QString newAlias() { return QStringLiteral("_t%1").arg(m_aliasCounter++); }

    const SchemaSnapshot& m_schema;
    const ReadQuery& m_query;
    int m_aliasCounter = 1;
};

} // namespace tavrel::service
