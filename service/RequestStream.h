#pragma once

#include "ApiRequest.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QTcpSocket;

namespace tavrel::service {

// The bytes of one object on their way into storage: written to a file of their own beside the stored
// objects as they arrive, counted and hashed, and moved to the object's name once its row is in. A
// file that is never moved is removed with this object.
class StagedFile {
public:
    // A new empty file in `directory`; nullptr when it cannot be made. Bytes past `limit` are counted
    // but not written (the object is refused for its size in any case).
    static std::shared_ptr<StagedFile> create(const QString& directory, qint64 limit);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    void append(QByteArrayView bytes);
    // Starts again from nothing (a form that carries a second file keeps the last one).
    void restart();
    // Flushes and closes the file; gives false when any write failed.
    bool finish();
    // Moves the file to its final name, replacing what is there; gives false when it cannot.
    bool moveTo(const QString& target);

    qint64 size() const { return m_size; }
    QByteArray md5Hex() const { return m_hash.result().toHex(); }
    bool failed() const { return m_failed; }

private:
    StagedFile(const QString& path, qint64 limit);

    QFile m_file;
    QCryptographicHash m_hash{QCryptographicHash::Md5};
    qint64 m_limit;
    qint64 m_size = 0;
    bool m_failed = false;
    bool m_moved = false;
};

// Follows a multipart/form-data body as it arrives, in pieces of any size: the bytes of the file part go
// to a sink, the small fields beside it (cacheControl, contentType) are kept. Holds at most a part's
// headers and a boundary's length of the body at a time.
class MultipartReader {
public:
    struct Sink {
        std::function<void()> fileStarts;
        std::function<void(QByteArrayView)> fileBytes;
    };
    // The boundary from a Content-Type header's value; empty when there is none.
    static QByteArray boundaryOf(const QByteArray& contentType);

    MultipartReader(const QByteArray& boundary, Sink sink);
    void feed(QByteArrayView bytes);
    // Whether the body was a complete form holding a file (call once everything was fed).
    bool complete() const { return m_state == State::Done && m_hasFile; }
    const QByteArray& contentType() const { return m_contentType; }
    const QByteArray& cacheControl() const { return m_cacheControl; }

private:
    enum class State { Preamble, AfterDelimiter, Headers, Content, Done, Broken };
    enum class Part { File, CacheControl, ContentType, Other };
    void endPart(QByteArrayView tail);

    QByteArray m_delimiter;     // "--" boundary
    QByteArray m_nextDelimiter; // CRLF "--" boundary
    Sink m_sink;
    State m_state = State::Preamble;
    Part m_part = Part::Other;
    QByteArray m_pending; // bytes not yet decided on
    QByteArray m_field;   // the value of a small field
    QByteArray m_contentType;
    QByteArray m_cacheControl;
    bool m_hasFile = false;
};

// What the upload path hands over with a request whose body went straight to storage.
struct StreamedBody {
    std::shared_ptr<StagedFile> file; // the object's bytes (the file part of a form)
    bool form = false;                // the body was multipart/form-data
    bool formComplete = false;        // ... with a file part and its closing boundary
    QByteArray formContentType;       // the file part's type, or the form's contentType field
    QByteArray formCacheControl;      // the form's cacheControl field
};

// Reads the requests of one connection off its socket and writes their answers, so the common case
// never goes through the HTTP server's byte-by-byte parser: a request line, headers and a body of known
// length (Content-Length, or none). Storage uploads (POST and PUT of /storage/v1/object/{bucket}/{name})
// are streamed: their body goes to a StagedFile in bounded pieces as it arrives, and the request,
// without its body, is handed to `handler`. Every other request is read whole and handed over with it.
//
// Whatever is unusual is left to the HTTP server, untouched: a chunked body, `Expect`, a method other
// than GET, POST, PUT, PATCH, DELETE and OPTIONS, a target that is not a path, folded or malformed
// header lines, a head longer than 64 KiB. Before the first such request the stream calls `handOff`,
// which gives the connection to the HTTP server for good; from then on the stream takes only uploads,
// and only those whose head arrives in one piece. Without a `handOff` it works that way from the start
// (the HTTP server must then be connected after it, so that the stream sees the data first).
class RequestStream : public QObject {
    Q_OBJECT
public:
    struct Settings {
        QString stagingDirectory;
        qint64 requestLimit = 0; // the largest request taken; a larger one is refused and the connection closed
        qint64 objectLimit = 0;  // the largest object; bytes past it are not written
        // Runs the request and calls `answer` with its response, on this thread.
        std::function<void(ApiRequest request, std::function<void(const ApiResponse&)> answer)> handler;
    };
    static void attach(QTcpSocket* socket, std::shared_ptr<const Settings> settings,
                       std::function<void()> handOff = {});

    // The path of a request target if it names an upload, else an empty string. Exposed for tests.
    static bool isUploadTarget(const QByteArray& method, const QString& path);
    // The bytes of a response as the HTTP server writes them, with "Connection: close" when `close`.
    static QByteArray serialize(const ApiResponse& response, bool close);

private:
    enum class State { Idle, PassThrough, Body, Waiting, Refused };
    enum class Head { Incomplete, Taken, Declined };
    RequestStream(QTcpSocket* socket, std::shared_ptr<const Settings> settings, std::function<void()> handOff);
    void onReadyRead();
    Head takeHead();
    void handOff();
    void readBody();
    void bodyComplete();
    void respond(const ApiResponse& response);
    void refuse(const ApiResponse& response);

    QTcpSocket* m_socket;
    std::shared_ptr<const Settings> m_settings;
    std::function<void()> m_handOff; // empty once the HTTP server has the connection
    State m_state = State::Idle;
    ApiRequest m_request;
    qint64 m_remaining = 0;
    bool m_close = false;
    bool m_reading = false;  // inside onReadyRead: an answer given now needs no new wake-up
    bool m_trim = false;     // the answer ends an upload: give the heap back after it
    qint64 m_ownBytes = 0;   // the stream's own answers not yet written when it handed over
    QByteArray m_head;       // the peeked head, kept for its capacity
    std::shared_ptr<StreamedBody> m_body; // set while an upload streams; otherwise the body is read whole
    std::unique_ptr<MultipartReader> m_form;
};

} // namespace tavrel::service
