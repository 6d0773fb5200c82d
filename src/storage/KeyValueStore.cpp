#include "KeyValueStore.h"

#include "BackendError.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace tavrel {

namespace {

QString nextConnectionName() {
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("tavrel-kv-%1").arg(counter.fetchAndAddRelaxed(1));
}

void exec(QSqlQuery& query, const QString& what) {
    if (!query.exec())
        throw StorageError(QStringLiteral("Could not %1 the local store: %2").arg(what, query.lastError().text()));
}

} // namespace

KeyValueStore::KeyValueStore(const QString& filePath) : m_filePath(filePath), m_connection(nextConnectionName()) {
    QDir().mkpath(QFileInfo(filePath).absolutePath());
    auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(filePath);
    if (!db.open()) {
        const auto error = db.lastError().text();
        db = {};
        QSqlDatabase::removeDatabase(m_connection);
        throw StorageError(QStringLiteral("Could not open the local store: %1").arg(error));
    }
    QSqlQuery query(db);
    // WAL keeps readers off the writer's way; a committed transaction survives the process being killed.
    query.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    query.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    query.exec(QStringLiteral("PRAGMA busy_timeout=5000"));
    query.prepare(QStringLiteral("CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY, value TEXT NOT NULL)"));
    exec(query, QStringLiteral("prepare"));
}

KeyValueStore::~KeyValueStore() {
    {
        auto db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

std::optional<QString> KeyValueStore::get(const QString& key) const {
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("SELECT value FROM kv WHERE key = ?"));
    query.addBindValue(key);
    exec(query, QStringLiteral("read"));
    if (!query.next())
        return std::nullopt;
    return query.value(0).toString();
}

void KeyValueStore::set(const QString& key, const QString& value) {
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("INSERT INTO kv (key, value) VALUES (?, ?) "
                                 "ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
    query.addBindValue(key);
    // A null text is stored as the empty text (SQLite would read it as NULL).
    query.addBindValue(value.isNull() ? QStringLiteral("") : value);
    exec(query, QStringLiteral("write"));
}

void KeyValueStore::remove(const QString& key) {
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("DELETE FROM kv WHERE key = ?"));
    query.addBindValue(key);
    exec(query, QStringLiteral("write"));
}

} // namespace tavrel
