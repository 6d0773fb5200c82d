#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <mutex>

namespace tavrel::service {

class PgConnection;
class PgPool;

struct ColumnInfo {
    QString name;
    QString type;    // format_type, e.g. "timestamp with time zone"
    QString udtName; // pg_type.typname, e.g. "timestamptz", "_text"
    bool hasDefault = false;
    bool generated = false;
};

struct TableInfo {
    QString schema;
    QString name;
    QList<ColumnInfo> columns;
    QStringList primaryKey;
    QList<QStringList> uniqueKeys; // primary key included
    bool realtime = false;         // in publication supabase_realtime

    const ColumnInfo* column(const QString& name) const;
    bool hasColumn(const QString& name) const { return column(name) != nullptr; }
    QString qualified() const { return schema + '.' + name; }
};

struct ForeignKeyInfo {
    QString name;
    QString fromSchema, fromTable;
    QStringList fromColumns;
    QString toSchema, toTable;
    QStringList toColumns;
};

struct FunctionArg {
    QString name;
    QString type;
    bool hasDefault = false;
};

struct FunctionInfo {
    QString schema;
    QString name;
    QList<FunctionArg> args;
    QString returnType;
    bool returnsSet = false;
    bool returnsVoid = false;
    bool returnsRow = false; // a composite or TABLE result
    bool isVolatile = true;
};

// What the database catalogue holds, as PostgREST's schema cache: every identifier a request names is
// checked against it before it reaches SQL.
struct SchemaSnapshot {
    QHash<QString, TableInfo> tables; // key "schema.name"
    QList<ForeignKeyInfo> foreignKeys;
    QMultiHash<QString, FunctionInfo> functions; // key "schema.name"
    bool superuser = false;

    const TableInfo* table(const QString& schema, const QString& name) const;
    QList<FunctionInfo> functionsNamed(const QString& schema, const QString& name) const;
    QString closestTable(const QString& schema, const QString& name) const;
};

class SchemaCache {
public:
    explicit SchemaCache(PgPool* pool) : m_pool(pool) {}

    std::shared_ptr<const SchemaSnapshot> current();
    // Reloads now (at most once a second unless forced); gives the fresh snapshot.
    std::shared_ptr<const SchemaSnapshot> reload(bool force = false);
    static std::shared_ptr<SchemaSnapshot> load(PgConnection& conn);

private:
    PgPool* m_pool;
    std::mutex m_loadMutex;
    std::mutex m_mutex; // guards the two below
    std::shared_ptr<const SchemaSnapshot> m_snapshot;
    std::chrono::steady_clock::time_point m_loadedAt;
};

int editDistance(const QString& a, const QString& b);

} // namespace tavrel::service
