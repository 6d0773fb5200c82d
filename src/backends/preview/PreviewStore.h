#pragma once

// The preview document in the persistent key-value store: the JSON text in table kv of
// tavrelchat.sqlite under "tavrelchat.preview.v1".
//
// Every read starts from the stored state, and every change loads afresh, runs its step and saves
// the document. To keep that cheap for large documents:
// - the last document this store read or saved stays parsed in memory with the stored revision it
//   belongs to. A trigger in the database counts every write of the document's row, whoever makes
//   it (this process, another client on the same data directory, an older build), and this store
//   counts its own in-place writes the same way, so the parsed copy is used only while the row is
//   exactly what it was parsed from;
// - a document that has to be read and parsed again is read on a worker thread with a connection
//   of its own, so the thread that asked (the UI thread) stays free meanwhile;
// - the text is written with messages first and padded with trailing spaces (which JSON allows) to
//   a size that stays the same from one save to the next. While the stored text is known to be
//   exactly this store's own text of the cached document, a save writes only from the first byte
//   that changed (a new message: its own bytes and the small fields after it) into the stored
//   value, in the same transaction that counts the write; otherwise it writes the whole text.

#include "ChangeQueue.h"
#include "PreviewDocument.h"
#include "SqliteConnection.h"
#include "Time.h"

#include <QCoroTask>
#include <QFuture>
#include <QString>

#include <memory>
#include <optional>
#include <type_traits>

struct sqlite3;

namespace tavrel::preview {

template <typename T> struct IsTask : std::false_type { using Value = T; };
template <typename T> struct IsTask<QCoro::Task<T>> : std::true_type { using Value = T; };
// What a change gives: the step's value, or what its task gives.
template <typename Step> struct StepValue {
    using type = typename IsTask<std::invoke_result_t<Step&, PreviewDocument&>>::Value;
};

class PreviewStore {
public:
    PreviewStore(const QString& dataDirectory, Clock& clock);
    ~PreviewStore();
    PreviewStore(const PreviewStore&) = delete;
    PreviewStore& operator=(const PreviewStore&) = delete;

    static QString documentKey() { return QStringLiteral("tavrelchat.preview.v1"); }

    // The stored document, or a fresh seed (not saved) when nothing usable is stored. Throws
    // StorageError when the store cannot be read.
    std::shared_ptr<const PreviewDocument> load();
    // The same, but a stored document that must be read and parsed again is read on a worker
    // thread (reads that overlap share one), so the caller's thread is free while it waits.
    QCoro::Task<std::shared_ptr<const PreviewDocument>> read();

    // Queues a change: after the previous change has finished, runs `step` on a fresh copy of the
    // document and saves it when the step returns; when the step throws, nothing is saved and the
    // error reaches the caller. A step may itself wait (return a task); reads made meanwhile see
    // the state before it.
    //
    // Other processes may write the same file. A step that does not wait runs while this store holds
    // the file's write lock, from loading to saving, so nothing can come in between. A step that
    // waits cannot hold the lock that long: when the stored document moved while it waited, it runs
    // again on a fresh load. Either way, a change that reports success is in the store.
    template <typename Step> auto change(Step step) -> QCoro::Task<typename StepValue<Step>::type> {
        using Returned = std::invoke_result_t<Step&, PreviewDocument&>;
        using Value = typename StepValue<Step>::type;
        if constexpr (std::is_void_v<Value>) {
            if constexpr (IsTask<Returned>::value)
                co_await changeWith<Done>([&](PreviewDocument& doc) -> QCoro::Task<Done> {
                    co_await step(doc);
                    co_return Done{};
                });
            else
                co_await changeWith<Done>([&](PreviewDocument& doc) {
                    step(doc);
                    return Done{};
                });
        } else {
            co_return co_await changeWith<Value>(step);
        }
    }

private:
    struct Done {};
    struct Loaded {
        PreviewDocument document;
        qint64 revision;
    };

    // The write transaction on the store's file (BEGIN IMMEDIATE: it holds the write lock from its
    // start), rolled back when it goes without having been committed.
    class WriteTransaction {
    public:
        explicit WriteTransaction(SqliteConnection& connection);
        ~WriteTransaction();
        WriteTransaction(const WriteTransaction&) = delete;
        WriteTransaction& operator=(const WriteTransaction&) = delete;
        void commit();

    private:
        SqliteConnection& m_connection;
        bool m_open = true;
    };

    // How often a waiting step runs again because another process kept saving while it waited.
    static constexpr int kWaitingStepAttempts = 20;

    template <typename Value, typename Step> QCoro::Task<Value> changeWith(Step step) {
        ChangeQueue::Turn turn = co_await m_queue.next();
        if constexpr (IsTask<std::invoke_result_t<Step&, PreviewDocument&>>::value) {
            for (int attempt = 1;; ++attempt) {
                co_await read();
                auto [document, revision] = loadForChange();
                Value result = co_await step(document);
                WriteTransaction transaction(m_connection);
                if (storedRevision() == revision) {
                    save(std::move(document), revision, transaction);
                    co_return result;
                }
                if (attempt == kWaitingStepAttempts)
                    throwBusy();
            }
        } else {
            co_await read(); // parses a moved document off this thread; loading below then finds it
            WriteTransaction transaction(m_connection);
            auto [document, revision] = loadForChange();
            Value result = step(document);
            save(std::move(document), revision, transaction);
            co_return result;
        }
    }

    // One read of the stored state.
    struct Snapshot {
        std::shared_ptr<const PreviewDocument> document; // null: nothing usable is stored
        qint64 revision = 0;
        qsizetype storedSize = 0;   // bytes of the stored text, padding included
        qsizetype contentSize = -1; // bytes before the padding when the text is exactly the
                                    // document's own text; -1 when it is not
        QString error;              // set when the store could not be read
    };
    struct Sizes {
        qsizetype content;
        qsizetype stored;
    };

    Loaded loadForChange();
    // Writes the document and commits the transaction, which must hold the revision it was loaded at.
    void save(PreviewDocument document, qint64 loadedRevision, WriteTransaction& transaction);
    std::optional<Sizes> writeInPlace(const PreviewDocument& document);
    Sizes writeWhole(const PreviewDocument& document, qint64 loadedRevision);
    void countWrite();
    [[noreturn]] static void throwBusy();
    qint64 storedRevision();
    static Snapshot readSnapshot(sqlite3* db);
    static Snapshot readSnapshotFromFile(const QString& filePath);
    QFuture<Snapshot> readOnWorker();
    void install(Snapshot snapshot);
    std::shared_ptr<const PreviewDocument> cachedOrSeed();
    void prepareConnection();

    Clock& m_clock;
    SqliteConnection m_connection; // to the key-value store's file
    ChangeQueue m_queue;
    QByteArray m_saveBuffer;

    // The parsed copy. `m_cachedDocument` null with a valid revision means the stored text at that
    // revision was absent or unusable, so a fresh seed stands in.
    qint64 m_cachedRevision = -1;
    std::shared_ptr<const PreviewDocument> m_cachedDocument;
    qsizetype m_storedSize = 0;    // bytes of the stored text at m_cachedRevision, padding included
    qsizetype m_contentSize = -1;  // bytes of m_cachedDocument's own text when that is what is stored
    quint64 m_cacheGeneration = 0; // moves whenever the parsed copy is replaced

    struct PendingRead {
        quint64 id;
        QFuture<Snapshot> future;
    };
    std::optional<PendingRead> m_pendingRead;
    quint64 m_nextReadId = 1;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0); // read() resuming after the store went
};

} // namespace tavrel::preview
