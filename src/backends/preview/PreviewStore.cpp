#include "PreviewStore.h"

#include "BackendError.h"
#include "KeyValueStore.h"

#include <QDir>
#include <QSqlError>

namespace tavrel::preview {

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
    // comparing a save with what is stored reads no file.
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
    QSqlQuery query = m_connection.query();
    query.prepare(QStringLiteral("SELECT revision FROM preview_revision WHERE key = ?"));
    query.addBindValue(documentKey());
    SqliteConnection::exec(query, QStringLiteral("read"));
    return query.next() ? query.value(0).toLongLong() : 0;
}

std::optional<QByteArray> PreviewStore::storedText() {
    QSqlQuery query = m_connection.query();
    query.prepare(QStringLiteral("SELECT CAST(value AS BLOB) FROM kv WHERE key = ?"));
    query.addBindValue(documentKey());
    SqliteConnection::exec(query, QStringLiteral("read"));
    if (!query.next())
        return std::nullopt;
    return query.value(0).toByteArray();
}

std::shared_ptr<const PreviewDocument> PreviewStore::load() {
    const qint64 revision = storedRevision();
    if (revision != m_cachedRevision) {
        std::optional<QByteArray> text = storedText();
        m_storedSize = text ? text->size() : 0;
        std::optional<PreviewDocument> parsed =
            text ? PreviewDocument::fromJsonText(std::move(*text)) : std::nullopt;
        text.reset();
        m_cachedDocument = parsed ? std::make_shared<const PreviewDocument>(std::move(*parsed)) : nullptr;
        m_cachedRevision = revision;
    }
    if (!m_cachedDocument)
        return std::make_shared<const PreviewDocument>(PreviewDocument::seed(m_clock.now()));
    return m_cachedDocument;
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
    document.writeJsonText(m_saveBuffer);
    // Keep the stored size while the document fits and has not shrunk by half; otherwise leave
    // room for a good many further messages.
    const qsizetype size = m_saveBuffer.size();
    qsizetype target = loadedRevision == m_cachedRevision ? m_storedSize : 0;
    if (size > target || size < target / 2)
        target = size + size / 8 + 4096;
    m_saveBuffer.append(target - size, ' ');

    QSqlQuery write = m_connection.query();
    // The text goes in as the UTF-8 bytes it already is; the cast stores it as text.
    write.prepare(QStringLiteral("INSERT INTO kv (key, value) VALUES (?, CAST(? AS TEXT)) "
                                 "ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
    write.addBindValue(documentKey());
    write.addBindValue(m_saveBuffer);
    SqliteConnection::exec(write, QStringLiteral("write"));
    write.finish();
    const qint64 revision = storedRevision();
    transaction.commit();

    m_cachedDocument = std::make_shared<const PreviewDocument>(std::move(document));
    m_cachedRevision = revision;
    m_storedSize = m_saveBuffer.size();
}

} // namespace tavrel::preview
