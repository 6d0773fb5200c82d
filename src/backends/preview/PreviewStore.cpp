#include "PreviewStore.h"

#include "BackendError.h"
#include "KeyValueStore.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QPromise>
#include <QSqlError>
#include <QThreadPool>

#include <sqlite3.h>

namespace tavrel::preview {

namespace {

[[noreturn]] void fail(sqlite3* db, const char* what) {
    throw StorageError(QStringLiteral("Could not %1 the local store: %2")
                           .arg(QString::fromLatin1(what), QString::fromUtf8(sqlite3_errmsg(db))));
}

// One prepared statement on a raw connection, finalised when it goes.
class Statement {
public:
    Statement(sqlite3* db, const char* sql, const char* what) : m_db(db), m_what(what) {
        if (sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) != SQLITE_OK)
            fail(db, what);
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void bindText(int index, const QByteArray& utf8) {
        // The value is bound where it lies: it must outlive the statement's run.
        if (sqlite3_bind_text(m_statement, index, utf8.constData(), int(utf8.size()), SQLITE_STATIC) !=
            SQLITE_OK)
            fail(m_db, m_what);
    }
    bool step() { // true while there is a row
        const int result = sqlite3_step(m_statement);
        if (result == SQLITE_ROW)
            return true;
        if (result == SQLITE_DONE)
            return false;
        fail(m_db, m_what);
    }
    sqlite3_stmt* get() const { return m_statement; }

private:
    sqlite3* m_db;
    const char* m_what;
    sqlite3_stmt* m_statement = nullptr;
};

void execute(sqlite3* db, const char* sql, const char* what) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(db, what);
}

const QByteArray& documentKeyUtf8() {
    static const QByteArray key = PreviewStore::documentKey().toUtf8();
    return key;
}

} // namespace

PreviewStore::PreviewStore(const QString& dataDirectory, Clock& clock)
    : m_clock(clock), m_connection(QDir(dataDirectory).filePath(KeyValueStore::fileName()),
                                   QStringLiteral("tavrel-preview")) {
    prepareConnection();
}

PreviewStore::~PreviewStore() = default;

void PreviewStore::prepareConnection() {
    const QString prepare = QStringLiteral("prepare");
    m_connection.run(QStringLiteral("PRAGMA synchronous=NORMAL"), prepare);
    // Room for a large document's pages (the cache grows only as far as the document needs), so
    // finding where a save writes into a large stored value reads no file.
    m_connection.run(QStringLiteral("PRAGMA cache_size=-131072"), prepare);
    KeyValueStore::prepare(m_connection);
    m_connection.run(QStringLiteral("CREATE TABLE IF NOT EXISTS preview_revision "
                                    "(key TEXT PRIMARY KEY, revision INTEGER NOT NULL)"),
                     prepare);
    // The triggers run inside the writing statement, so the count moves in the same transaction as
    // the text and can never disagree with it, even after a crash.
    // No statement here may ever conflict: the writer's own conflict clause (an upsert) would
    // override this body's and abort the write.
    const QString bump =
        QStringLiteral("UPDATE preview_revision SET revision = revision + 1 WHERE key = %1.key; "
                       "INSERT INTO preview_revision (key, revision) SELECT %1.key, 1 "
                       "WHERE NOT EXISTS (SELECT 1 FROM preview_revision WHERE key = %1.key);");
    const QString condition = QStringLiteral("WHEN %1.key = '%2'");
    struct Trigger {
        const char* name;
        const char* event;
        const char* row;
    };
    for (const Trigger& t : {Trigger{"preview_revision_insert", "INSERT", "NEW"},
                             Trigger{"preview_revision_update", "UPDATE", "NEW"},
                             Trigger{"preview_revision_delete", "DELETE", "OLD"}}) {
        const QString row = QString::fromLatin1(t.row);
        m_connection.run(QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1 AFTER %2 ON kv %3 BEGIN %4 END")
                             .arg(QString::fromLatin1(t.name), QString::fromLatin1(t.event),
                                  condition.arg(row, documentKey()), bump.arg(row)),
                         prepare);
    }
}

qint64 PreviewStore::storedRevision() {
    Statement query(m_connection.handle(), "SELECT revision FROM preview_revision WHERE key = ?1", "read");
    query.bindText(1, documentKeyUtf8());
    return query.step() ? sqlite3_column_int64(query.get(), 0) : 0;
}

PreviewStore::Snapshot PreviewStore::readSnapshot(sqlite3* db) {
    // One read transaction (unless the caller already holds one), so the revision and the text
    // belong together.
    const bool ownTransaction = sqlite3_get_autocommit(db) != 0;
    if (ownTransaction)
        execute(db, "BEGIN", "read");
    struct End {
        sqlite3* db;
        bool own;
        ~End() {
            if (own)
                sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        }
    } end{db, ownTransaction};

    Snapshot snapshot;
    {
        Statement revision(db, "SELECT revision FROM preview_revision WHERE key = ?1", "read");
        revision.bindText(1, documentKeyUtf8());
        snapshot.revision = revision.step() ? sqlite3_column_int64(revision.get(), 0) : 0;
    }
    Statement text(db, "SELECT value FROM kv WHERE key = ?1", "read");
    text.bindText(1, documentKeyUtf8());
    if (!text.step())
        return snapshot;
    // Parsed where SQLite holds it, without a copy of a text that may run to many megabytes.
    const char* bytes = static_cast<const char*>(sqlite3_column_blob(text.get(), 0));
    const int size = sqlite3_column_bytes(text.get(), 0);
    const QByteArray stored = QByteArray::fromRawData(bytes ? bytes : "", size);
    snapshot.storedSize = size;
    std::optional<PreviewDocument> parsed = PreviewDocument::fromJsonText(stored);
    if (!parsed)
        return snapshot;
    snapshot.contentSize = parsed->jsonTextSizeIn(stored);
    parsed->messageIndex(); // built here, so the first listing finds it ready
    snapshot.document = std::make_shared<const PreviewDocument>(std::move(*parsed));
    return snapshot;
}

PreviewStore::Snapshot PreviewStore::readSnapshotFromFile(const QString& filePath) {
    sqlite3* db = nullptr;
    const int opened = sqlite3_open_v2(QFile::encodeName(filePath).constData(), &db,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> connection(db, sqlite3_close_v2);
    try {
        if (opened != SQLITE_OK)
            fail(db, "open");
        sqlite3_busy_timeout(db, 5000);
        return readSnapshot(db);
    } catch (const std::exception& error) {
        Snapshot failed;
        failed.error = QString::fromUtf8(error.what());
        return failed;
    }
}

QFuture<PreviewStore::Snapshot> PreviewStore::readOnWorker() {
    auto promise = std::make_shared<QPromise<Snapshot>>();
    QFuture<Snapshot> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, filePath = m_connection.filePath()] {
        promise->addResult(readSnapshotFromFile(filePath));
        promise->finish();
    });
    return future;
}

void PreviewStore::install(Snapshot snapshot) {
    m_cachedDocument = std::move(snapshot.document);
    m_cachedRevision = snapshot.revision;
    m_storedSize = snapshot.storedSize;
    m_contentSize = m_cachedDocument ? snapshot.contentSize : -1;
    ++m_cacheGeneration;
}

std::shared_ptr<const PreviewDocument> PreviewStore::cachedOrSeed() {
    if (!m_cachedDocument)
        return std::make_shared<const PreviewDocument>(PreviewDocument::seed(m_clock.now()));
    return m_cachedDocument;
}

std::shared_ptr<const PreviewDocument> PreviewStore::load() {
    if (storedRevision() != m_cachedRevision) {
        Snapshot snapshot = readSnapshot(m_connection.handle());
        install(std::move(snapshot));
    }
    return cachedOrSeed();
}

QCoro::Task<std::shared_ptr<const PreviewDocument>> PreviewStore::read() {
    if (storedRevision() == m_cachedRevision)
        co_return cachedOrSeed();
    if (!m_pendingRead)
        m_pendingRead = PendingRead{m_nextReadId++, readOnWorker()};
    const PendingRead pending = *m_pendingRead;
    const quint64 generation = m_cacheGeneration;
    const std::weak_ptr<int> alive = m_alive;

    Snapshot snapshot = co_await pending.future;
    if (alive.expired())
        throw StorageError(QStringLiteral("Could not read the local store: it was closed."));
    if (m_pendingRead && m_pendingRead->id == pending.id)
        m_pendingRead.reset();
    if (!snapshot.error.isEmpty())
        throw StorageError(snapshot.error);
    // A save made while the worker read is newer than what it read: keep that.
    if (generation != m_cacheGeneration) {
        if (!snapshot.document)
            co_return std::make_shared<const PreviewDocument>(PreviewDocument::seed(m_clock.now()));
        co_return snapshot.document;
    }
    install(std::move(snapshot));
    co_return cachedOrSeed();
}

PreviewStore::Loaded PreviewStore::loadForChange() {
    std::shared_ptr<const PreviewDocument> current = load();
    return {*current, m_cachedRevision};
}

PreviewStore::WriteTransaction::WriteTransaction(SqliteConnection& connection) : m_connection(connection) {
    // Waits for another writer as long as the connection's busy timeout allows.
    m_connection.run(QStringLiteral("BEGIN IMMEDIATE"), QStringLiteral("write"));
}

PreviewStore::WriteTransaction::~WriteTransaction() {
    if (m_open) {
        QSqlQuery rollback = m_connection.query();
        rollback.exec(QStringLiteral("ROLLBACK"));
    }
}

void PreviewStore::WriteTransaction::commit() {
    m_connection.run(QStringLiteral("COMMIT"), QStringLiteral("write"));
    m_open = false;
}

void PreviewStore::throwBusy() {
    throw StorageError(QStringLiteral("Could not write the local store: another program kept changing it. "
                                      "Try again."));
}

void PreviewStore::save(PreviewDocument document, qint64 loadedRevision, WriteTransaction& transaction) {
    std::optional<Sizes> sizes;
    if (loadedRevision == m_cachedRevision && m_cachedDocument && m_contentSize >= 0)
        sizes = writeInPlace(document);
    if (!sizes)
        sizes = writeWhole(document, loadedRevision);
    const qint64 revision = storedRevision();
    transaction.commit();

    m_cachedDocument = std::make_shared<const PreviewDocument>(std::move(document));
    m_cachedRevision = revision;
    m_contentSize = sizes->content;
    m_storedSize = sizes->stored;
    ++m_cacheGeneration;
    if (m_saveBuffer.capacity() > (1 << 20))
        m_saveBuffer = QByteArray(); // a whole text's worth need not stay between saves
}

std::optional<PreviewStore::Sizes> PreviewStore::writeInPlace(const PreviewDocument& document) {
    // Messages are immutable and shared with the copy the change started from, so the first one
    // that is not the very same entry is where the text starts to differ.
    const QList<StoredMessagePtr>& before = m_cachedDocument->messages();
    const QList<StoredMessagePtr>& after = document.messages();
    const qsizetype common = std::min(before.size(), after.size());
    qsizetype same = 0;
    while (same < common && before.at(same) == after.at(same))
        ++same;
    const qsizetype start = document.jsonTextOffsetAfter(int(same));
    document.writeJsonTextAfter(int(same), m_saveBuffer);
    const qsizetype contentSize = start + m_saveBuffer.size();
    // Like a whole write: keep the stored size while the text fits and has not shrunk by half.
    if (contentSize > m_storedSize || contentSize < m_storedSize / 2)
        return std::nullopt;
    if (contentSize < m_contentSize) // what is left of the longer old text becomes padding
        m_saveBuffer.append(m_contentSize - contentSize, ' ');

    sqlite3* db = m_connection.handle();
    Statement row(db, "SELECT rowid FROM kv WHERE key = ?1", "write");
    row.bindText(1, documentKeyUtf8());
    if (!row.step())
        return std::nullopt;
    sqlite3_blob* blob = nullptr;
    if (sqlite3_blob_open(db, "main", "kv", "value", sqlite3_column_int64(row.get(), 0), 1, &blob) !=
        SQLITE_OK)
        fail(db, "write");
    const std::unique_ptr<sqlite3_blob, int (*)(sqlite3_blob*)> open(blob, sqlite3_blob_close);
    if (sqlite3_blob_bytes(blob) != m_storedSize)
        return std::nullopt;
    if (sqlite3_blob_write(blob, m_saveBuffer.constData(), int(m_saveBuffer.size()), int(start)) != SQLITE_OK)
        fail(db, "write");
    // Writing into the value is not a statement the triggers see, so the write is counted here, in
    // the same transaction.
    countWrite();
    return Sizes{contentSize, m_storedSize};
}

PreviewStore::Sizes PreviewStore::writeWhole(const PreviewDocument& document, qint64 loadedRevision) {
    document.writeJsonText(m_saveBuffer);
    // Keep the stored size while the document fits and has not shrunk by half; otherwise leave
    // room for a good many further messages.
    const qsizetype size = m_saveBuffer.size();
    qsizetype target = loadedRevision == m_cachedRevision ? m_storedSize : 0;
    if (size > target || size < target / 2)
        target = size + size / 8 + 4096;
    m_saveBuffer.append(target - size, ' ');

    sqlite3* db = m_connection.handle();
    Statement write(db,
                    "INSERT INTO kv (key, value) VALUES (?1, ?2) "
                    "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                    "write");
    write.bindText(1, documentKeyUtf8());
    write.bindText(2, m_saveBuffer);
    write.step();
    return Sizes{size, target};
}

void PreviewStore::countWrite() {
    Statement bump(m_connection.handle(),
                   "INSERT INTO preview_revision (key, revision) VALUES (?1, 1) "
                   "ON CONFLICT(key) DO UPDATE SET revision = revision + 1",
                   "write");
    bump.bindText(1, documentKeyUtf8());
    bump.step();
}

} // namespace tavrel::preview
