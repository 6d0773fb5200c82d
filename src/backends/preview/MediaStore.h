#pragma once

// The local store of message files ("tavrelchat-media", store "files"): table files(key, mime,
// bytes) in tavrelchat-media.sqlite beside the key-value store. Nothing is ever removed from it.
//
// Run-local addresses are file: URLs of copies in a directory of this run under the data
// directory, which QML Image and the media player both read. The directory is removed when the run
// ends; a run that was killed leaves its directory behind, and the next start removes it (each run
// holds a lock file while it lives, so a directory whose lock is free belongs to no running client).

#include "SqliteConnection.h"

#include <QByteArray>
#include <QHash>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace tavrel::preview {

class MediaStore {
public:
    explicit MediaStore(const QString& dataDirectory);
    ~MediaStore();
    MediaStore(const MediaStore&) = delete;
    MediaStore& operator=(const MediaStore&) = delete;

    static QString fileName() { return QStringLiteral("tavrelchat-media.sqlite"); }
    static QString runDirectoriesName() { return QStringLiteral("run-files"); }

    // Stores the bytes under the key (replacing what was there). Throws when the database fails;
    // a damaged database file is named in a sentence that says what to do.
    void put(const QString& key, const QByteArray& bytes, const QString& mimeType);
    // A run-local address of the file stored under the key, or nothing when there is none or its
    // bytes cannot be read (the database is damaged). Throws only when the copy cannot be written.
    std::optional<QString> get(const QString& key);
    // The address made earlier in this run for the key, if any.
    std::optional<QString> addressMadeThisRun(const QString& key) const;
    // Makes (or reuses) this run's address for bytes already in hand.
    QString makeAddress(const QString& key, const QByteArray& bytes, const QString& mimeType);

    QString runDirectory() const { return m_runDirectory; }

private:
    void open(const QString& fallbackMessage);
    [[noreturn]] void fail(const QSqlError& error, const QString& fallbackMessage) const;
    void removeRunDirectory();
    void removeAbandonedRunDirectories();

    QString m_databasePath;
    std::optional<SqliteConnection> m_database; // opened on first use
    QString m_runsRoot;
    QString m_runDirectory;
    std::unique_ptr<QLockFile> m_runLock;
    QHash<QString, QString> m_addresses; // key -> address made this run
    QObject m_context;
};

} // namespace tavrel::preview
