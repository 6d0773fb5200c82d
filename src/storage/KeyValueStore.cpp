#include "KeyValueStore.h"

#include <QSqlQuery>

namespace tavrel {

KeyValueStore::KeyValueStore(const QString& filePath) : m_connection(filePath, QStringLiteral("tavrel-kv")) {
    m_connection.run(QStringLiteral("PRAGMA synchronous=NORMAL"), QStringLiteral("prepare"));
    prepare(m_connection);
}

void KeyValueStore::prepare(const SqliteConnection& connection) {
    connection.run(
        QStringLiteral("CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY, value TEXT NOT NULL)"),
        QStringLiteral("prepare"));
}

std::optional<QString> KeyValueStore::get(const QString& key) const {
    QSqlQuery query = m_connection.query();
    query.prepare(QStringLiteral("SELECT value FROM kv WHERE key = ?"));
    query.addBindValue(key);
    SqliteConnection::exec(query, QStringLiteral("read"));
    if (!query.next())
        return std::nullopt;
    return query.value(0).toString();
}

void KeyValueStore::set(const QString& key, const QString& value) {
    QSqlQuery query = m_connection.query();
    query.prepare(QStringLiteral("INSERT INTO kv (key, value) VALUES (?, ?) "
                                 "ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
    query.addBindValue(key);
    // A null text is stored as the empty text (SQLite would read it as NULL).
    query.addBindValue(value.isNull() ? QStringLiteral("") : value);
    SqliteConnection::exec(query, QStringLiteral("write"));
}

void KeyValueStore::remove(const QString& key) {
    QSqlQuery query = m_connection.query();
    query.prepare(QStringLiteral("DELETE FROM kv WHERE key = ?"));
    query.addBindValue(key);
    SqliteConnection::exec(query, QStringLiteral("write"));
}

} // namespace tavrel
