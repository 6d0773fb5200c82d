#pragma once

// One connection to an SQLite database file, closed and unregistered when the object goes. Each
// connection gets a name of its own, so several stores (and several clients in one process) can
// use the same file.

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>

struct sqlite3;

namespace tavrel {

class SqliteConnection {
public:
    // Opens the file, creating it and its folder when needed, in write-ahead-log mode and waiting up
    // to five seconds for another writer. Throws StorageError when the file cannot be opened.
    SqliteConnection(const QString& filePath, const QString& namePrefix);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    const QString& filePath() const { return m_filePath; }
    QSqlDatabase database() const;
    QSqlQuery query() const { return QSqlQuery(database()); }
    // The SQLite handle under the connection, for what Qt's driver cannot do (incremental blob I/O,
    // binding a large value without a copy). Use it on the connection's thread only.
    sqlite3* handle() const;

    // Runs one statement; throws StorageError ("Could not <what> the local store: …") when it fails.
    void run(const QString& sql, const QString& what) const;
    // Runs a prepared query, failing the same way.
    static void exec(QSqlQuery& query, const QString& what);

    // True when SQLite failed because the file is not a database or its content is corrupt (as
    // opposed to being busy, full or refused by a rule).
    static bool isDamaged(const QSqlError& error);

private:
    QString m_filePath;
    QString m_name;
};

} // namespace tavrel
