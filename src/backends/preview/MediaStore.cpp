/*
 * Keeps uploaded file bytes in a SQLite database under the data directory and shows them by
 * writing each file into a directory private to this run and returning its file address. The
 * database is opened lazily on the first put or get, and each key's address is remembered for the
 * rest of the run. Every run directory has a lock file beside it, so at start-up the directories
 * of runs that have ended, or whose lock is gone, are removed, and this run's own directory is
 * removed when the application quits or the store is destroyed.
 */
#include "MediaStore.h"

#include "BackendError.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>

namespace tavrel::preview {

namespace {

const QString kStoreFailed = QStringLiteral("Could not store that file.");
const QString kReadFailed = QStringLiteral("Could not read that file.");

Q_LOGGING_CATEGORY(lcMedia, "tavrel.preview.media")

} // namespace

// Never returns: a damaged database names its path, an error with no text uses the caller's
// message, and any other error passes on the driver's text.
void MediaStore::fail(const QSqlError& error, const QString& fallbackMessage) const {
    if (SqliteConnection::isDamaged(error))
        throw BackendError(QStringLiteral("Could not store that file: the file store %1 is damaged. Move "
                                          "that file out of its folder (a new one is made in its place), "
                                          "then try again.")
                               .arg(QDir::toNativeSeparators(m_databasePath)));
    if (error.text().trimmed().isEmpty())
        throw BackendError(fallbackMessage);
    throw StorageError(error.text());
}

namespace {

// File names never come from the key itself (keys are read from the stored document), only from
// its digest and a suffix the MIME database knows.
QString runFileName(const QString& key, const QString& mimeType) {
    // The first 32 hex digits of the SHA-256 of the UTF-8 key, so one key always maps to one file
    // name.
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
    QString suffix = QMimeDatabase().mimeTypeForName(mimeType).preferredSuffix().toLower();
    static const QRegularExpression plain(QStringLiteral("^[a-z0-9]{1,8}$"));
    // "image/png" gives "png"; an unknown type has no suffix, and one such as "tar.gz" fails the
    // pattern, so both become "bin".
    if (!plain.match(suffix).hasMatch())
        suffix = QStringLiteral("bin");
    return digest + QLatin1Char('.') + suffix;
}

} // namespace

MediaStore::MediaStore(const QString& dataDirectory)
    : m_databasePath(QDir(dataDirectory).filePath(fileName())),
      m_runsRoot(QDir(dataDirectory).filePath(runDirectoriesName())) {
    QDir().mkpath(m_runsRoot);
    removeAbandonedRunDirectories();
    // A name such as "4321-0000ab12": the process id, then a random 32-bit value as eight hex
    // digits.
    const QString runName = QStringLiteral("%1-%2")
                                .arg(QCoreApplication::applicationPid())
                                .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
    m_runDirectory = QDir(m_runsRoot).filePath(runName);
    m_runLock = std::make_unique<QLockFile>(m_runDirectory + QStringLiteral(".lock"));
    m_runLock->setStaleLockTime(0);
    m_runLock->tryLock(0);
    QDir().mkpath(m_runDirectory);
    // Only the owner may read, write or enter the directory holding the shown files.
    QFile::setPermissions(m_runDirectory,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The backend usually lives until the process ends; make sure the run's files go with the run.
    if (QCoreApplication::instance())
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &m_context,
                         [this] { removeRunDirectory(); });
}

MediaStore::~MediaStore() {
    removeRunDirectory();
}

// Can run twice (on quit and again on destruction): the second pass finds nothing to remove, and
// unlocking a lock that is no longer held does nothing.
void MediaStore::removeRunDirectory() {
    if (m_runDirectory.isEmpty())
        return;
    QDir(m_runDirectory).removeRecursively();
    m_addresses.clear();
    if (m_runLock)
        m_runLock->unlock();
}

// Runs before this run's own lock is made, so only other runs' directories are at stake.
void MediaStore::removeAbandonedRunDirectories() {
    const QDir root(m_runsRoot);
    for (const QString& name : root.entryList({QStringLiteral("*.lock")}, QDir::Files)) {
        QLockFile lock(root.filePath(name));
        lock.setStaleLockTime(0);
        if (!lock.tryLock(0))
            continue; // a running client still uses it
        // chopped(5) drops ".lock", so "4321-0000ab12.lock" clears the directory "4321-0000ab12".
        QDir(root.filePath(name.chopped(5))).removeRecursively();
        lock.unlock();
    }
    // Directories whose lock file is gone altogether.
    for (const QString& name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!QFile::exists(root.filePath(name + QStringLiteral(".lock"))))
            QDir(root.filePath(name)).removeRecursively();
    }
}

// A user_version of 0 means a new or empty file: the table is created and the version set to 1,
// while 1 or more is taken as ready.
void MediaStore::open(const QString& fallbackMessage) {
    if (m_database)
        return;
    SqliteConnection& database = m_database.emplace(m_databasePath, QStringLiteral("tavrel-media"));
    QSqlQuery query = database.query();
    const bool ready = [&] {
        if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next())
            return false;
        if (query.value(0).toInt() >= 1)
            return true;
        return query.exec(
                   QStringLiteral("CREATE TABLE IF NOT EXISTS files "
                                  "(key TEXT PRIMARY KEY, mime TEXT NOT NULL, bytes BLOB NOT NULL)")) &&
               query.exec(QStringLiteral("PRAGMA user_version = 1"));
    }();
    if (!ready) {
        const QSqlError error = query.lastError();
        // The query is let go before its connection, and the connection is dropped, so the next
        // call tries to open again.
        query = QSqlQuery();
        m_database.reset();
        fail(error, fallbackMessage);
    }
}

void MediaStore::put(const QString& key, const QByteArray& bytes, const QString& mimeType) {
    open(kStoreFailed);
    QSqlQuery query = m_database->query();
    // Storing under an existing key replaces its type and bytes.
    query.prepare(QStringLiteral("INSERT OR REPLACE INTO files (key, mime, bytes) VALUES (?, ?, ?)"));
    query.addBindValue(key);
    query.addBindValue(mimeType);
    // A null array is bound as an empty one, so a zero-byte file goes into the NOT NULL column as
    // an empty blob.
    query.addBindValue(bytes.isNull() ? QByteArray("") : bytes);
    if (!query.exec())
        fail(query.lastError(), kStoreFailed);
}

// A file already shown this run is answered from memory, without the database; a key that is not
// stored gives nothing, with a warning only when the query itself failed.
std::optional<QString> MediaStore::get(const QString& key) {
    if (auto made = addressMadeThisRun(key))
        return made;
    // A store that cannot be read (damaged, or not there to open) shows its files as not available.
    try {
        open(kReadFailed);
    } catch (const std::exception& error) {
        qCWarning(lcMedia) << "files cannot be read:" << error.what();
        return std::nullopt;
    }
    QSqlQuery query = m_database->query();
    query.prepare(QStringLiteral("SELECT mime, bytes FROM files WHERE key = ?"));
    query.addBindValue(key);
    if (!query.exec() || !query.next()) {
        if (query.lastError().isValid())
            qCWarning(lcMedia) << "a file cannot be read:" << query.lastError().text();
        return std::nullopt;
    }
    // Column 1 holds the bytes and column 0 the MIME type, as selected above.
    return makeAddress(key, query.value(1).toByteArray(), query.value(0).toString());
}

std::optional<QString> MediaStore::addressMadeThisRun(const QString& key) const {
    auto it = m_addresses.constFind(key);
    if (it == m_addresses.constEnd())
        return std::nullopt;
    return *it;
}

QString MediaStore::makeAddress(const QString& key, const QByteArray& bytes, const QString& mimeType) {
    if (auto made = addressMadeThisRun(key))
        return *made;
    // Made again in case the run directory was removed since the store was built.
    QDir().mkpath(m_runDirectory);
    const QString path = QDir(m_runDirectory).filePath(runFileName(key, mimeType));
    QFile file(path);
    // Truncate replaces anything already at this name; a failed or short write throws with the
    // file's own error text.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw StorageError(
            QStringLiteral("Could not prepare that file for showing: %1").arg(file.errorString()));
    file.close();
    const QString address = QUrl::fromLocalFile(path).toString();
    m_addresses.insert(key, address);
    return address;
}

} // namespace tavrel::preview
