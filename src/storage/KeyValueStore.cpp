#include "KeyValueStore.h"

#include "BackendError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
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

std::optional<QString> KeyValueStore::setAsideIfDamaged(const QString& filePath, const QDateTime& now) {
    if (!QFileInfo(filePath).isFile())
        return std::nullopt;
    bool damaged = false;
    const QString name = QStringLiteral("tavrel-kv-check");
    {
        // Read only: a connection that may write deletes the log of a file it cannot read when it
        // closes, and the log is part of what is kept.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(filePath);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        if (!db.open()) {
            damaged = SqliteConnection::isDamaged(db.lastError());
        } else {
            // Reads what the program reads: the schema and every stored text, to its last page.
            QSqlQuery query(db);
            for (const char* sql :
                 {"SELECT count(*) FROM sqlite_schema", "SELECT key, length(CAST(value AS BLOB)) FROM kv"}) {
                const bool read = query.exec(QString::fromLatin1(sql));
                while (read && query.next()) {
                }
                if (query.lastError().isValid() && SqliteConnection::isDamaged(query.lastError())) {
                    damaged = true;
                    break;
                }
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    if (!damaged)
        return std::nullopt;

    const QString base =
        QStringLiteral("%1.damaged-%2").arg(filePath, now.toUTC().toString("yyyyMMdd-HHmmss"));
    QString target = base;
    for (int n = 2; QFileInfo::exists(target) || QFileInfo::exists(target + QStringLiteral("-wal")); ++n)
        target = QStringLiteral("%1-%2").arg(base).arg(n);
    // The log and its index belong to the damaged file and go with it (a log left behind would be
    // replayed into the new store), the log before the file it belongs to.
    for (const QString& suffix : {QStringLiteral("-shm"), QStringLiteral("-wal"), QString()}) {
        if (QFileInfo::exists(filePath + suffix) && !QFile::rename(filePath + suffix, target + suffix))
            throw StorageError(
                QStringLiteral("The local store %1 is damaged and could not be moved aside to %2.")
                    .arg(QDir::toNativeSeparators(filePath + suffix),
                         QDir::toNativeSeparators(target + suffix)));
    }
    return target;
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
