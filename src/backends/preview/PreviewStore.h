#pragma once

// The preview document in the persistent key-value store: the JSON text in table kv of
// tavrelchat.sqlite under "tavrelchat.preview.v1".
//
// Every read starts from the stored state, and every change loads afresh, runs its step and saves
// the whole document. To keep that cheap for large documents:
// - the last document this store read or saved stays parsed in memory with the stored revision it
//   belongs to. A trigger in the database counts every write of the document's row, whoever makes
//   it (this process, another client on the same data directory, an older build), so the parsed
//   copy is used only while the row is exactly what it was parsed from;
// - the text is written with messages last and padded with trailing spaces (which JSON allows) to
//   a size that stays the same from one save to the next, so SQLite rewrites only the pages that
//   changed instead of the whole multi-megabyte value;
// - the store's own connection writes the UTF-8 text as it is and reads the revision its write
//   produced in the same transaction.

#include "ChangeQueue.h"
#include "PreviewDocument.h"
#include "SqliteConnection.h"
#include "Time.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <type_traits>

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

    // Queues a change: after the previous change has finished, runs `step` on a fresh copy of the
    // document and saves it when the step returns; when the step throws, nothing is saved and the
    // error reaches the caller. A step may itself wait (return a task); reads made meanwhile see
    // the state before it.
    template <typename Step> auto change(Step step) -> QCoro::Task<typename StepValue<Step>::type> {
        using Returned = std::invoke_result_t<Step&, PreviewDocument&>;
        using Value = typename StepValue<Step>::type;
        ChangeQueue::Turn turn = co_await m_queue.next();
        auto [document, revision] = loadForChange();
        if constexpr (std::is_void_v<Value>) {
            if constexpr (IsTask<Returned>::value)
                co_await step(document);
            else
                step(document);
            save(std::move(document), revision);
        } else {
            Value result;
            if constexpr (IsTask<Returned>::value)
                result = co_await step(document);
            else
                result = step(document);
            save(std::move(document), revision);
            co_return result;
        }
    }

private:
    struct Loaded {
        PreviewDocument document;
        qint64 revision;
    };
    Loaded loadForChange();
    void save(PreviewDocument document, qint64 loadedRevision);
    qint64 storedRevision();
    std::optional<QByteArray> storedText();
    void prepareConnection();

    Clock& m_clock;
    SqliteConnection m_connection; // to the key-value store's file
    ChangeQueue m_queue;
    QByteArray m_saveBuffer;
    qsizetype m_storedSize = 0; // bytes of the stored text at m_cachedRevision, padding included

    // The parsed copy. `m_cachedDocument` null with a valid revision means the stored text at that
    // revision was absent or unusable, so a fresh seed stands in.
    qint64 m_cachedRevision = -1;
    std::shared_ptr<const PreviewDocument> m_cachedDocument;
};

} // namespace tavrel::preview
