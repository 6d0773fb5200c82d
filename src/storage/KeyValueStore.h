#pragma once

// The persistent key-value store of texts: table kv(key, value) in tavrelchat.sqlite in the data
// directory. Each write is one SQLite transaction, so a crash never leaves half a value.

#include "SqliteConnection.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace tavrel {

class KeyValueStore {
public:
    // Opens (and creates when needed) the store file; throws StorageError when it cannot.
    explicit KeyValueStore(const QString& filePath);

    static QString fileName() { return QStringLiteral("tavrelchat.sqlite"); }
    const QString& filePath() const { return m_connection.filePath(); }

    // Makes the kv table on a connection to the store file, for a store that works on it directly.
    static void prepare(const SqliteConnection& connection);

    // When the file at `filePath` is there but SQLite cannot read it (not a database, or its content
    // is corrupt), moves it aside, with its write-ahead log, to "<name>.damaged-<time>" in the same
    // folder (nothing is deleted), and gives the new path; a new store can then be made in its
    // place. Gives nothing for a readable or missing file. Throws StorageError when a damaged file
    // cannot be moved.
    static std::optional<QString> setAsideIfDamaged(const QString& filePath, const QDateTime& now);

    std::optional<QString> get(const QString& key) const;
    void set(const QString& key, const QString& value); // throws StorageError
    void remove(const QString& key);                    // throws StorageError

private:
    SqliteConnection m_connection;
};

} // namespace tavrel
