#include "SqliteConnection.h"

#include "BackendError.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>

#include <sqlite3.h>

namespace tavrel {

namespace {

QString uniqueName(const QString& prefix) {
    // Process-wide and atomic, so constructions on different threads never share a name: prefix
    // "chat" gives "chat-0", then "chat-1".
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("%1-%2").arg(prefix).arg(counter.fetchAndAddRelaxed(1));
}

} // namespace

SqliteConnection::SqliteConnection(const QString& filePath, const QString& namePrefix)
    : m_filePath(filePath), m_name(uniqueName(namePrefix)) {
    // SQLite creates a missing file but not its missing folder, so the folder is made first.
    QDir().mkpath(QFileInfo(filePath).absolutePath());
    auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    db.setDatabaseName(filePath);
    if (!db.open()) {
        const QString error = db.lastError().text();
        // The local handle is dropped before removeDatabase, which Qt warns about while a handle
        // to that connection is still held.
        db = {};
        QSqlDatabase::removeDatabase(m_name);
        throw StorageError(QStringLiteral("Could not open the local store: %1").arg(error));
    }
    QSqlQuery pragmas(db);
    pragmas.exec(QStringLiteral("PRAGMA busy_timeout=5000"));
    // WAL keeps readers off the writer's way; a committed transaction survives the process being killed.
    pragmas.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
}

SqliteConnection::~SqliteConnection() {
    database().close();
    QSqlDatabase::removeDatabase(m_name);
}

QSqlDatabase SqliteConnection::database() const {
    // Passing false looks the connection up without reopening it, so a closed connection stays
    // closed.
    return QSqlDatabase::database(m_name, false);
}

sqlite3* SqliteConnection::handle() const {
    const QVariant handle = database().driver()->handle();
    // The type name is checked before the cast below, which reads the QVariant's payload as a
    // sqlite3 pointer.
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        throw StorageError(QStringLiteral("Could not open the local store: no SQLite handle."));
    return *static_cast<sqlite3* const*>(handle.constData());
}

void SqliteConnection::run(const QString& sql, const QString& what) const {
    QSqlQuery statement = query();
    // A statement that fails to prepare also fails to execute, so exec reports both cases.
    statement.prepare(sql);
    exec(statement, what);
}

void SqliteConnection::exec(QSqlQuery& query, const QString& what) {
    if (!query.exec())
        throw StorageError(
            QStringLiteral("Could not %1 the local store: %2").arg(what, query.lastError().text()));
}

bool SqliteConnection::isDamaged(const QSqlError& error) {
    bool numeric = false;
    // A native code that is empty or not a number leaves numeric false, and the error counts as
    // undamaged.
    const int code = error.nativeErrorCode().toInt(&numeric);
    // The primary result codes SQLITE_CORRUPT and SQLITE_NOTADB, also inside extended codes.
    return numeric && ((code & 0xff) == 11 || (code & 0xff) == 26);
}

} // namespace tavrel
