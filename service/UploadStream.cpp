/*
 * Lets large storage uploads bypass the HTTP server's in-memory reading. UploadStream watches a
 * socket and peeks at each request head. When the head is a POST or PUT to an object key with a
 * Content-Length, it takes the request over and streams the body into a StagedFile in bounded
 * pieces, through MultipartReader when the body is a form. When the body is complete, it passes
 * the request and its StreamedBody to the configured handler and writes the response itself;
 * requests it does not take stay in the socket for the HTTP server. StagedFile writes a uniquely
 * named .part file, hashes what it keeps, counts all it is offered, and deletes the file unless
 * moveTo renamed it.
 */
#include "UploadStream.h"

#include <algorithm>

#include <QDir>
#include <QJsonObject>
#include <QTcpSocket>
#include <QUuid>

#include <cstdio>

#include <malloc.h>

namespace tavrel::service {

namespace {

// The most a request's head may take; the HTTP server reads heads of this size too.
constexpr qsizetype kMaxHead = 64 * 1024;
// The part headers of a form are small; a part whose headers never end is not a form.
constexpr qsizetype kMaxPartHeaders = 16 * 1024;
// A content piece that would take a text field past this size is dropped.
constexpr qsizetype kMaxField = 64 * 1024;
// What is read from the socket at a time and buffered by it while a body streams.
constexpr qint64 kChunk = 256 * 1024;

// Only codes the service sends have a phrase; any other code gets 'Unknown' but keeps its correct
// number.
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Unknown";
    }
}

// This body has the same shape as StorageApi's size refusal, so clients see one form wherever the
// limit was hit.
ApiResponse tooLarge() {
    return ApiResponse::json(413, QJsonObject{{"statusCode", "413"},
                                              {"code", "EntityTooLarge"},
                                              {"error", "Payload too large"},
                                              {"message", "The object exceeded the maximum allowed size"}});
}

} // namespace

// ---- StagedFile -------------------------------------------------------------------------------------

StagedFile::StagedFile(const QString& path, qint64 limit) : m_file(path), m_limit(limit) {}

// NewOnly makes opening fail rather than reuse an existing file. A null result means the file
// could not be created.
std::shared_ptr<StagedFile> StagedFile::create(const QString& directory, qint64 limit) {
    QDir().mkpath(directory);
    std::shared_ptr<StagedFile> staged(new StagedFile(
        QDir(directory).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + ".part"), limit));
    if (!staged->m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return nullptr;
    return staged;
}

// Removes the staged bytes unless moveTo has handed them to their final path.
StagedFile::~StagedFile() {
    m_file.close();
    if (!m_moved)
        QFile::remove(m_file.fileName());
}

// Only bytes within the limit are written and hashed, but m_size counts them all. With limit 10
// and 8 bytes held, a 5-byte piece writes 2 and m_size becomes 13, which the size check upstream
// refuses. After a write error, later pieces are counted but not written.
void StagedFile::append(QByteArrayView bytes) {
    const qint64 room = std::max<qint64>(0, m_limit - m_size);
    const QByteArrayView kept = bytes.first(std::min<qint64>(room, bytes.size()));
    m_size += bytes.size();
    if (kept.isEmpty() || m_failed)
        return;
    m_hash.addData(kept);
    if (m_file.write(kept.data(), kept.size()) != kept.size())
        m_failed = true;
}

// Empties the file for a new file part of a form, so only the last file part is kept. A failure to
// rewind marks the file failed.
void StagedFile::restart() {
    m_size = 0;
    m_hash.reset();
    if (!m_file.isOpen() || !m_file.seek(0) || !m_file.resize(0))
        m_failed = true;
}

// A flush error marks the file failed. A second call only reports the state, since the file is
// already closed.
bool StagedFile::finish() {
    if (m_file.isOpen()) {
        if (!m_file.flush())
            m_failed = true;
        m_file.close();
    }
    return !m_failed;
}

// rename works in one step only within a single file system, which is why staging sits under the
// storage directory. On failure m_moved stays false, so the destructor removes the staged file.
bool StagedFile::moveTo(const QString& target) {
    m_file.close();
    // rename(2) replaces the target in one step: a reader sees the old file or the new one.
    if (std::rename(QFile::encodeName(m_file.fileName()).constData(),
                    QFile::encodeName(target).constData()) != 0)
        return false;
    m_moved = true;
    return true;
}

// ---- MultipartReader --------------------------------------------------------------------------------

QByteArray MultipartReader::boundaryOf(const QByteArray& contentType) {
    // An absent boundary yields an empty value, which the constructor turns into the Broken state.
    const int b = contentType.indexOf("boundary=");
    if (b < 0)
        return {};
    QByteArray boundary = contentType.mid(b + 9).split(';').first().trimmed();
    if (boundary.size() >= 2 && boundary.startsWith('"') && boundary.endsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    return boundary;
}

MultipartReader::MultipartReader(const QByteArray& boundary, Sink sink)
    : m_delimiter("--" + boundary), m_nextDelimiter("\r\n--" + boundary), m_sink(std::move(sink)) {
    if (boundary.isEmpty())
        m_state = State::Broken;
}

// Routes a slice of content: file bytes go to the sink, field bytes go into m_field while they
// fit, and other parts go nowhere. It is called for every slice, not only a part's last.
void MultipartReader::endPart(QByteArrayView tail) {
    if (m_part == Part::File) {
        m_sink.fileBytes(tail);
        return;
    }
    if (m_part == Part::Other)
        return;
    if (m_field.size() + tail.size() <= kMaxField)
        m_field += tail;
}

// Input may be cut anywhere, even inside a boundary or a header block. Each state consumes what it
// can from m_pending and returns to wait for more.
void MultipartReader::feed(QByteArrayView bytes) {
    m_pending += bytes;
    for (;;) {
        switch (m_state) {
        case State::Done:
        case State::Broken:
            m_pending.clear();
            return;
        case State::Preamble: {
            const qsizetype at = m_pending.indexOf(m_delimiter);
            if (at < 0) {
                // Whatever precedes the first boundary is ignored; keep what may be its beginning.
                m_pending.remove(0, std::max<qsizetype>(0, m_pending.size() - m_delimiter.size() + 1));
                return;
            }
            m_pending.remove(0, at + m_delimiter.size());
            m_state = State::AfterDelimiter;
            break;
        }
        case State::AfterDelimiter:
            // Two bytes decide between '--', the closing delimiter, and the CRLF that comes before
            // a part's headers.
            if (m_pending.size() < 2)
                return;
            if (m_pending.startsWith("--")) {
                m_state = State::Done;
                break;
            }
            m_state = State::Headers;
            break;
        case State::Headers: {
            const qsizetype end = m_pending.indexOf("\r\n\r\n");
            if (end < 0) {
                // A header block longer than kMaxPartHeaders with no end marks the whole form
                // Broken.
                if (m_pending.size() > kMaxPartHeaders)
                    m_state = State::Broken;
                return;
            }
            QByteArray disposition, partType;
            for (const QByteArray& line : m_pending.left(end).split('\n')) {
                const QByteArray l = line.trimmed();
                if (l.toLower().startsWith("content-disposition:"))
                    disposition = l.mid(20).trimmed();
                else if (l.toLower().startsWith("content-type:"))
                    partType = l.mid(13).trimmed();
            }
            m_pending.remove(0, end + 4);
            m_field.clear();
            if (disposition.contains("filename=") || disposition.contains("name=\"\"")) {
                // A later file part takes the place of an earlier one.
                m_part = Part::File;
                m_hasFile = true;
                m_contentType = partType;
                // The sink empties the staged file, so bytes from an earlier file part are
                // dropped.
                m_sink.fileStarts();
            } else if (disposition.contains("name=\"cacheControl\"")) {
                m_part = Part::CacheControl;
            } else if (disposition.contains("name=\"contentType\"")) {
                m_part = Part::ContentType;
            } else {
                m_part = Part::Other;
            }
            m_state = State::Content;
            break;
        }
        case State::Content: {
            const qsizetype at = m_pending.indexOf(m_nextDelimiter);
            if (at < 0) {
                // All but what may be the start of the next boundary belongs to this part.
                const qsizetype safe = m_pending.size() - m_nextDelimiter.size() + 1;
                if (safe > 0) {
                    endPart(QByteArrayView(m_pending).first(safe));
                    m_pending.remove(0, safe);
                }
                return;
            }
            endPart(QByteArrayView(m_pending).first(at));
            // A field's value is taken when its part ends. A contentType field applies only while
            // no type is set; a file part without a Content-Type header leaves the type empty.
            if (m_part == Part::CacheControl)
                m_cacheControl = m_field.trimmed();
            else if (m_part == Part::ContentType && m_contentType.isEmpty())
                m_contentType = m_field.trimmed();
            // Only the delimiter is consumed, so AfterDelimiter can still tell a closing '--' from
            // another part.
            m_pending.remove(0, at + m_nextDelimiter.size());
            m_state = State::AfterDelimiter;
            break;
        }
        }
    }
}

// ---- UploadStream -----------------------------------------------------------------------------------

void UploadStream::attach(QTcpSocket* socket, std::shared_ptr<const Settings> settings) {
    // The stream is a child of the socket, so it is deleted along with it.
    if (socket)
        new UploadStream(socket, std::move(settings));
}

UploadStream::UploadStream(QTcpSocket* socket, std::shared_ptr<const Settings> settings)
    : QObject(socket), m_socket(socket), m_settings(std::move(settings)) {
    connect(socket, &QIODevice::readyRead, this, &UploadStream::onReadyRead);
    // An answer of the HTTP server ends the request it was reading: the next bytes start a new one.
    connect(socket, &QIODevice::bytesWritten, this, [this] {
        if (m_state == State::PassThrough)
            m_state = State::Idle;
    });
}

// POST /storage/v1/object/b/k.png qualifies. /storage/v1/object/b, which has no key, and
// /storage/v1/object/sign/b/k do not.
bool UploadStream::isUploadTarget(const QByteArray& method, const QString& path) {
    if (method != "POST" && method != "PUT")
        return false;
    static const QString prefix = QStringLiteral("/storage/v1/object/");
    if (!path.startsWith(prefix))
        return false;
    const QStringList parts = path.mid(prefix.size()).split('/');
    // Signing and reading addresses carry small bodies, if any; they stay with the HTTP server.
    return parts.size() >= 2 && parts[0] != "sign" && parts[0] != "public" && parts[0] != "authenticated";
}

// PassThrough leaves bytes to the HTTP server, and Waiting holds them until the answer is written.
// Refused drains and drops them. Idle checks a new head and, if it takes the request, goes
// straight on to the body bytes that arrived with it.
void UploadStream::onReadyRead() {
    switch (m_state) {
    case State::PassThrough:
    case State::Waiting:
        return;
    case State::Refused:
        m_socket->readAll();
        return;
    case State::Idle:
        if (!takeHead())
            return;
        [[fallthrough]];
    case State::Body:
        readBody();
        return;
    }
}

bool UploadStream::takeHead() {
    // Most requests are no upload, and their method and the start of their target tell at once (unless
    // the target is percent-encoded there).
    static constexpr QByteArrayView kPrefixes[] = {"POST /storage/v1/object/", "PUT /storage/v1/object/"};
    // 32 bytes are enough to compare with both prefixes. A shorter read that is the start of a
    // prefix, such as 'PO', still counts as a possible upload, and so does any '%'.
    char start[32];
    const qint64 have = m_socket->peek(start, sizeof start);
    if (have <= 0)
        return false;
    const QByteArrayView seen(start, have);
    bool maybe = seen.contains('%');
    for (const QByteArrayView prefix : kPrefixes)
        maybe = maybe || (seen.size() >= prefix.size() ? seen.startsWith(prefix) : prefix.startsWith(seen));
    // A request that cannot be an upload is left to the HTTP server until its answer is written.
    if (!maybe) {
        m_state = State::PassThrough;
        return false;
    }
    // What has arrived, not the most a head may take: a peek allocates all it is asked for.
    const QByteArray peeked = m_socket->peek(std::min<qint64>(m_socket->bytesAvailable(), kMaxHead));
    if (peeked.isEmpty())
        return false;
    const qsizetype lineEnd = peeked.indexOf("\r\n");
    const qsizetype headEnd = peeked.indexOf("\r\n\r\n");
    // Set before the early returns below, so any head that is not taken, including one not yet
    // fully arrived, goes to the HTTP server.
    m_state = State::PassThrough;
    if (lineEnd < 0 || headEnd < 0)
        return false;
    const QList<QByteArray> line = peeked.left(lineEnd).split(' ');
    // The request line must have exactly three parts and an HTTP/1.x version.
    if (line.size() != 3 || !line[2].startsWith("HTTP/1."))
        return false;
    const QByteArray target = line[1];
    const qsizetype q = target.indexOf('?');
    ApiRequest request;
    request.method = line[0];
    // The path is compared after percent-decoding, so an encoded upload target is recognised too.
    request.path = QString::fromUtf8(QByteArray::fromPercentEncoding(q < 0 ? target : target.left(q)));
    if (!isUploadTarget(request.method, request.path))
        return false;
    request.query = ApiRequest::parseQuery(q < 0 ? QByteArray() : target.mid(q + 1));
    qint64 length = -1;
    bool chunked = false;
    for (const QByteArray& header : peeked.mid(lineEnd + 2, headEnd - lineEnd - 2).split('\n')) {
        const qsizetype colon = header.indexOf(':');
        if (colon <= 0)
            return false;
        const QByteArray name = header.left(colon).trimmed().toLower();
        const QByteArray value = header.mid(colon + 1).trimmed();
        request.headers.append({name, value});
        if (name == "content-length") {
            bool ok = false;
            const qint64 n = value.toLongLong(&ok);
            if (!ok || n < 0 || (length >= 0 && length != n))
                return false; // left to the HTTP server, which refuses it
            length = n;
        } else if (name == "transfer-encoding") {
            chunked = true;
        }
    }
    // Chunked bodies and bodies without a Content-Length go to the server, because this stream
    // reads exactly Content-Length bytes.
    if (chunked || length < 0)
        return false;
    request.remoteAddress = m_socket->peerAddress();
    const QByteArray connection = request.header("connection").toLower();
    // HTTP/1.0 closes unless keep-alive was asked for; HTTP/1.1 closes only when the client said
    // close.
    m_close = connection.contains("close") || (line[2] == "HTTP/1.0" && !connection.contains("keep-alive"));

    // From here the request is this object's: the HTTP server never sees a byte of it.
    m_socket->read(headEnd + 4);
    // The declared length is checked before anything is staged.
    if (length > m_settings->requestLimit) {
        refuse(tooLarge());
        return false;
    }
    // objectLimit caps what is written; bytes beyond it are only counted.
    auto staged = StagedFile::create(m_settings->stagingDirectory, m_settings->objectLimit);
    if (!staged) {
        qWarning("storage: cannot stage an upload in %s", qPrintable(m_settings->stagingDirectory));
        refuse(ApiResponse::json(500, QJsonObject{{"statusCode", "500"},
                                                  {"code", "InternalError"},
                                                  {"error", "Internal Server Error"},
                                                  {"message", "The object could not be stored"}}));
        return false;
    }
    m_body = std::make_shared<StreamedBody>();
    m_body->file = staged;
    // For a form, only the file part reaches the staged file.
    if (request.header("content-type").toLower().startsWith("multipart/form-data")) {
        m_body->form = true;
        StagedFile* file = staged.get();
        m_form = std::make_unique<MultipartReader>(
            MultipartReader::boundaryOf(request.header("content-type")),
            MultipartReader::Sink{[file] { file->restart(); },
                                  [file](QByteArrayView b) { file->append(b); }});
    }
    // A client that sent this header waits for the interim answer before sending its body.
    if (request.header("expect").toLower() == "100-continue")
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    m_request = std::move(request);
    // m_remaining counts down to zero. A zero-length body completes on the first readBody call.
    m_remaining = length;
    m_state = State::Body;
    // The socket holds no more than a few pieces of the body at a time.
    m_socket->setReadBufferSize(4 * kChunk);
    return true;
}

void UploadStream::readBody() {
    // The HTTP server opens a read transaction on every wake-up; bytes read inside one would be kept.
    if (m_socket->isTransactionStarted())
        m_socket->commitTransaction();
    while (m_remaining > 0 && m_socket->bytesAvailable() > 0) {
        // Never reads past this request's body, so the bytes of a pipelined next request stay in
        // the socket.
        const QByteArray piece = m_socket->read(std::min(m_remaining, kChunk));
        if (piece.isEmpty())
            break;
        m_remaining -= piece.size();
        if (m_form)
            m_form->feed(piece);
        else
            m_body->file->append(piece);
    }
    if (m_remaining == 0)
        bodyComplete();
}

void UploadStream::bodyComplete() {
    // Waiting stops further reading until the handler answers. A read buffer size of zero means no
    // limit again, for the server's later requests.
    m_state = State::Waiting;
    m_socket->setReadBufferSize(0);
    // The file is closed before the handler sees it, so its size and hash are final.
    m_body->file->finish();
    if (m_form) {
        m_body->formComplete = m_form->complete();
        m_body->formContentType = m_form->contentType();
        m_body->formCacheControl = m_form->cacheControl();
        m_form.reset();
    }
    ApiRequest request = std::move(m_request);
    m_request = {};
    // The StreamedBody now belongs to the request; this object keeps no reference to it.
    request.streamed = std::exchange(m_body, nullptr);
    // The handler may answer later. If the stream has been deleted with its socket by then, the
    // response is dropped.
    QPointer<UploadStream> self(this);
    m_settings->handler(std::move(request), [self](const ApiResponse& response) {
        if (self)
            self->respond(response);
    });
}

QByteArray UploadStream::serialize(const ApiResponse& response, bool close) {
    QByteArray out =
        "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    bool hasType = false;
    for (const auto& [name, value] : response.headers) {
        hasType = hasType || name.compare("Content-Type", Qt::CaseInsensitive) == 0;
        out += name + ": " + value + "\r\n";
    }
    // A body without a type gets application/octet-stream; an empty body without a type gets none.
    if (!hasType && !response.body.isEmpty())
        out += "Content-Type: application/octet-stream\r\n";
    if (close)
        out += "Connection: close\r\n";
    // Content-Length is always sent, so the client can find where each response ends on a
    // connection that stays open.
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n\r\n";
    out += response.body;
    return out;
}

void UploadStream::respond(const ApiResponse& response) {
    m_socket->write(serialize(response, m_close));
    // A large body leaves its pieces spread over the heap; they go back to the system now.
    malloc_trim(0);
    if (m_close) {
        // Refused discards anything more the client sends while the socket drains and closes.
        m_state = State::Refused;
        m_socket->disconnectFromHost();
        return;
    }
    // Idle lets the next head be examined.
    m_state = State::Idle;
    // The client may have sent its next request already.
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &UploadStream::onReadyRead, Qt::QueuedConnection);
}

void UploadStream::refuse(const ApiResponse& response) {
    m_state = State::Refused;
    m_socket->setReadBufferSize(0);
    // The unread body is dropped so it can never be taken as the start of another request.
    m_socket->readAll();
    m_socket->write(serialize(response, true));
    m_socket->disconnectFromHost();
}

} // namespace tavrel::service
