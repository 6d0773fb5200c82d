#include "RequestStream.h"

#include <algorithm>

#include <QDir>
#include <QJsonObject>
#include <QTcpSocket>
#include <QUuid>

#include <cstdio>

#include <malloc.h>

namespace tavrel::service {

namespace {

// The longest request head read here; a longer one is left to the HTTP server.
constexpr qsizetype kMaxHead = 64 * 1024;
// The most of an unfinished head the stream waits on; the HTTP server reads the rest as it comes.
constexpr qsizetype kWaitedHead = 8 * 1024;
// The part headers of a form are small; a part whose headers never end is not a form.
constexpr qsizetype kMaxPartHeaders = 16 * 1024;
constexpr qsizetype kMaxField = 64 * 1024;
// What is read from the socket at a time and buffered by it while a body streams.
constexpr qint64 kChunk = 256 * 1024;

// The reason phrases the HTTP server writes, so an answer reads the same whichever of the two wrote it.
// clang-format off
QByteArrayView reasonPhrase(int status) {
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "I'm Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request-URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    case 599: return "Network Connect Timeout Error";
    default: return "Unknown";
    }
}
// clang-format on

// The characters of a header name (a token).
bool isToken(QByteArrayView name) {
    if (name.isEmpty())
        return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
        if (!ok)
            return false;
    }
    return true;
}

// Whether a request target is a path (and query) in plain ASCII, read here as the HTTP server reads it.
bool isPlainTarget(QByteArrayView target) {
    if (target.isEmpty() || target.front() != '/')
        return false;
    for (const char c : target)
        if (uchar(c) <= ' ' || uchar(c) >= 0x7f || c == '#')
            return false;
    return true;
}

bool isServedMethod(QByteArrayView method) {
    static constexpr QByteArrayView kMethods[] = {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};
    return std::find(std::begin(kMethods), std::end(kMethods), method) != std::end(kMethods);
}

ApiResponse tooLarge() {
    return ApiResponse::json(413, QJsonObject{{"statusCode", "413"},
                                              {"code", "EntityTooLarge"},
                                              {"error", "Payload too large"},
                                              {"message", "The object exceeded the maximum allowed size"}});
}

} // namespace

// ---- StagedFile -------------------------------------------------------------------------------------

StagedFile::StagedFile(const QString& path, qint64 limit) : m_file(path), m_limit(limit) {}

std::shared_ptr<StagedFile> StagedFile::create(const QString& directory, qint64 limit) {
    QDir().mkpath(directory);
    std::shared_ptr<StagedFile> staged(new StagedFile(
        QDir(directory).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + ".part"), limit));
    if (!staged->m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return nullptr;
    return staged;
}

StagedFile::~StagedFile() {
    m_file.close();
    if (!m_moved)
        QFile::remove(m_file.fileName());
}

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

void StagedFile::restart() {
    m_size = 0;
    m_hash.reset();
    if (!m_file.isOpen() || !m_file.seek(0) || !m_file.resize(0))
        m_failed = true;
}

bool StagedFile::finish() {
    if (m_file.isOpen()) {
        if (!m_file.flush())
            m_failed = true;
        m_file.close();
    }
    return !m_failed;
}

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
            if (m_part == Part::CacheControl)
                m_cacheControl = m_field.trimmed();
            else if (m_part == Part::ContentType && m_contentType.isEmpty())
                m_contentType = m_field.trimmed();
            m_pending.remove(0, at + m_nextDelimiter.size());
            m_state = State::AfterDelimiter;
            break;
        }
        }
    }
}

// ---- RequestStream ----------------------------------------------------------------------------------

void RequestStream::attach(QTcpSocket* socket, std::shared_ptr<const Settings> settings,
                           std::function<void()> handOff) {
    if (socket)
        new RequestStream(socket, std::move(settings), std::move(handOff));
}

RequestStream::RequestStream(QTcpSocket* socket, std::shared_ptr<const Settings> settings,
                             std::function<void()> handOff)
    : QObject(socket), m_socket(socket), m_settings(std::move(settings)), m_handOff(std::move(handOff)) {
    connect(socket, &QIODevice::readyRead, this, &RequestStream::onReadyRead);
    // An answer of the HTTP server ends the request it was reading: the next bytes start a new one. The
    // stream's own answers still on their way when it handed the connection over do not count.
    connect(socket, &QIODevice::bytesWritten, this, [this](qint64 written) {
        const qint64 own = std::min(written, m_ownBytes);
        m_ownBytes -= own;
        if (written > own && m_state == State::PassThrough)
            m_state = State::Idle;
    });
}

bool RequestStream::isUploadTarget(const QByteArray& method, const QString& path) {
    if (method != "POST" && method != "PUT")
        return false;
    static const QString prefix = QStringLiteral("/storage/v1/object/");
    if (!path.startsWith(prefix))
        return false;
    const QStringList parts = path.mid(prefix.size()).split('/');
    // Signing and reading addresses carry small bodies, if any; they stay with the HTTP server.
    return parts.size() >= 2 && parts[0] != "sign" && parts[0] != "public" && parts[0] != "authenticated";
}

void RequestStream::onReadyRead() {
    // Handing over announces the waiting bytes again, to the HTTP server; they are not this stream's.
    if (m_reading)
        return;
    m_reading = true;
    // Requests sent one after another without waiting (pipelined) are all answered from here.
    for (bool more = true; more;) {
        switch (m_state) {
        case State::PassThrough:
        case State::Waiting:
            more = false;
            break;
        case State::Refused:
            m_socket->readAll();
            more = false;
            break;
        case State::Idle:
            more = m_socket->bytesAvailable() > 0 && takeHead() == Head::Taken;
            break;
        case State::Body:
            readBody();
            more = m_state != State::Body;
            break;
        }
    }
    m_reading = false;
}

void RequestStream::handOff() {
    m_state = State::PassThrough;
    m_ownBytes = m_socket->bytesToWrite();
    std::exchange(m_handOff, nullptr)();
}

RequestStream::Head RequestStream::takeHead() {
    const bool serving = bool(m_handOff);
    // Declines a request: the HTTP server takes it (and, while the stream still serves everything, the
    // connection from now on).
    const auto decline = [this, serving] {
        if (serving)
            handOff();
        else
            m_state = State::PassThrough;
        return Head::Declined;
    };
    if (!serving) {
        // Most requests are no upload, and their method and the start of their target tell at once
        // (unless the target is percent-encoded there).
        static constexpr QByteArrayView kPrefixes[] = {"POST /storage/v1/object/", "PUT /storage/v1/object/"};
        char start[32];
        const qint64 have = m_socket->peek(start, sizeof start);
        if (have <= 0)
            return Head::Incomplete;
        const QByteArrayView seen(start, have);
        bool maybe = seen.contains('%');
        for (const QByteArrayView prefix : kPrefixes)
            maybe = maybe || (seen.size() >= prefix.size() ? seen.startsWith(prefix) : prefix.startsWith(seen));
        if (!maybe)
            return decline();
    }
    // What has arrived, not the most a head may take; the buffer keeps its room from request to request.
    const qint64 wanted = std::min<qint64>(m_socket->bytesAvailable(), kMaxHead + 4);
    m_head.resize(wanted);
    const qint64 got = m_socket->peek(m_head.data(), wanted);
    if (got <= 0)
        return Head::Incomplete;
    const QByteArrayView peeked = QByteArrayView(m_head).first(got);
    const qsizetype headEnd = peeked.indexOf(QByteArrayView("\r\n\r\n"));
    if (headEnd < 0) {
        // A head ending in bare line feeds is the HTTP server's, and so is a long one still arriving:
        // looking for its end again at every piece would cost the square of its length.
        if (serving && got <= kWaitedHead && !peeked.contains(QByteArrayView("\n\n")))
            return Head::Incomplete;
        return decline();
    }
    if (headEnd > kMaxHead)
        return decline();

    // The request line: METHOD SP path[?query] SP HTTP/1.x
    const qsizetype lineEnd = peeked.indexOf(QByteArrayView("\r\n"));
    const QByteArrayView line = peeked.first(lineEnd);
    const qsizetype sp1 = line.indexOf(' '), sp2 = line.lastIndexOf(' ');
    if (sp1 <= 0 || sp2 <= sp1)
        return decline();
    const QByteArrayView method = line.first(sp1), target = line.sliced(sp1 + 1, sp2 - sp1 - 1),
                         version = line.sliced(sp2 + 1);
    if ((version != "HTTP/1.1" && version != "HTTP/1.0") || !isServedMethod(method) || !isPlainTarget(target))
        return decline();
    const qsizetype q = target.indexOf('?');
    const QByteArrayView rawPath = q < 0 ? target : target.first(q);
    ApiRequest request;
    request.method = method.toByteArray();
    request.path = rawPath.contains('%') ? QString::fromUtf8(QByteArray::fromPercentEncoding(rawPath.toByteArray()))
                                         : QString::fromLatin1(rawPath);
    const bool upload = isUploadTarget(request.method, request.path);
    if (!upload && !serving)
        return decline();
    if (q >= 0)
        request.query = ApiRequest::parseQuery(target.sliced(q + 1).toByteArray());
    request.targetSize = target.size();

    qint64 length = -1;
    bool expect = false;
    const QByteArrayView fields = peeked.sliced(lineEnd + 2, std::max<qsizetype>(0, headEnd - lineEnd - 2));
    for (qsizetype at = 0; at < fields.size();) {
        qsizetype next = fields.indexOf(QByteArrayView("\r\n"), at);
        if (next < 0)
            next = fields.size();
        const QByteArrayView field = fields.sliced(at, next - at);
        at = next + 2;
        const qsizetype colon = field.indexOf(':');
        // A name that is no token (a folded line starts with a space) is the HTTP server's to judge.
        if (colon <= 0 || !isToken(field.first(colon)))
            return decline();
        const QByteArrayView name = field.first(colon), value = field.sliced(colon + 1).trimmed();
        for (const char c : value)
            if ((uchar(c) < ' ' && c != '\t') || c == 0x7f)
                return decline();
        if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
            bool ok = !value.isEmpty() && value.size() <= 18 && length < 0;
            for (const char c : value)
                ok = ok && c >= '0' && c <= '9';
            if (!ok)
                return decline(); // two lengths, or no number: the HTTP server refuses it as it does
            length = value.toLongLong();
        } else if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0) {
            return decline();
        } else if (name.compare("expect", Qt::CaseInsensitive) == 0) {
            expect = true;
        }
        request.headers.append({name.toByteArray().toLower(), value.toByteArray()});
    }
    if (upload ? length < 0 : expect)
        return decline();
    request.remoteAddress = m_socket->peerAddress();
    const QByteArray connection = request.header("connection").toLower();
    m_close = connection.contains("close") || (version == "HTTP/1.0" && !connection.contains("keep-alive"));

    // From here the request is this object's: the HTTP server never sees a byte of it.
    m_socket->skip(headEnd + 4);
    if (length > m_settings->requestLimit) {
        refuse(tooLarge());
        return Head::Declined;
    }
    if (!upload) {
        m_request = std::move(request);
        m_remaining = std::max<qint64>(length, 0);
        m_state = State::Body;
        return Head::Taken;
    }
    auto staged = StagedFile::create(m_settings->stagingDirectory, m_settings->objectLimit);
    if (!staged) {
        qWarning("storage: cannot stage an upload in %s", qPrintable(m_settings->stagingDirectory));
        refuse(ApiResponse::json(500, QJsonObject{{"statusCode", "500"},
                                                  {"code", "InternalError"},
                                                  {"error", "Internal Server Error"},
                                                  {"message", "The object could not be stored"}}));
        return Head::Declined;
    }
    m_body = std::make_shared<StreamedBody>();
    m_body->file = staged;
    if (request.header("content-type").toLower().startsWith("multipart/form-data")) {
        m_body->form = true;
        StagedFile* file = staged.get();
        m_form = std::make_unique<MultipartReader>(
            MultipartReader::boundaryOf(request.header("content-type")),
            MultipartReader::Sink{[file] { file->restart(); },
                                  [file](QByteArrayView b) { file->append(b); }});
    }
    if (expect && request.header("expect").toLower() == "100-continue")
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    m_request = std::move(request);
    m_remaining = length;
    m_state = State::Body;
    // The socket holds no more than a few pieces of the body at a time.
    m_socket->setReadBufferSize(4 * kChunk);
    return Head::Taken;
}

void RequestStream::readBody() {
    // The HTTP server opens a read transaction on every wake-up; bytes read inside one would be kept.
    if (m_socket->isTransactionStarted())
        m_socket->commitTransaction();
    while (m_remaining > 0 && m_socket->bytesAvailable() > 0) {
        if (!m_body) {
            // A body is read whole: in one piece when it is all in, which is the common case.
            const QByteArray piece = m_socket->read(std::min(m_remaining, m_socket->bytesAvailable()));
            m_remaining -= piece.size();
            m_request.body += piece;
            continue;
        }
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

void RequestStream::bodyComplete() {
    m_state = State::Waiting;
    m_trim = m_body != nullptr;
    if (m_body) {
        m_socket->setReadBufferSize(0);
        m_body->file->finish();
        if (m_form) {
            m_body->formComplete = m_form->complete();
            m_body->formContentType = m_form->contentType();
            m_body->formCacheControl = m_form->cacheControl();
            m_form.reset();
        }
    }
    ApiRequest request = std::move(m_request);
    m_request = {};
    request.streamed = std::exchange(m_body, nullptr);
    QPointer<RequestStream> self(this);
    m_settings->handler(std::move(request), [self](const ApiResponse& response) {
        if (self)
            self->respond(response);
    });
}

QByteArray RequestStream::serialize(const ApiResponse& response, bool close) {
    const QByteArrayView phrase = reasonPhrase(response.status);
    qsizetype size = 64 + phrase.size() + response.body.size();
    for (const auto& [name, value] : response.headers)
        size += name.size() + value.size() + 4;
    QByteArray out;
    out.reserve(size);
    out += "HTTP/1.1 ";
    out += QByteArray::number(response.status);
    out += ' ';
    out += phrase;
    out += "\r\n";
    bool hasType = false;
    for (const auto& [name, value] : response.headers) {
        hasType = hasType || name.compare("Content-Type", Qt::CaseInsensitive) == 0;
        out += name;
        out += ": ";
        out += value;
        out += "\r\n";
    }
    if (!hasType && !response.body.isEmpty())
        out += "Content-Type: application/octet-stream\r\n";
    if (close)
        out += "Connection: close\r\n";
    out += "Content-Length: ";
    out += QByteArray::number(response.body.size());
    out += "\r\n\r\n";
    out += response.body;
    return out;
}

void RequestStream::respond(const ApiResponse& response) {
    m_socket->write(serialize(response, m_close));
    // Sent now rather than from the next turn of the event loop: the answer leaves sooner, and the
    // socket's write watch is switched on and off again before the loop waits, which costs nothing.
    m_socket->flush();
    // A large upload leaves its pieces spread over the heap; they go back to the system now.
    if (std::exchange(m_trim, false))
        malloc_trim(0);
    if (m_close) {
        m_state = State::Refused;
        m_socket->disconnectFromHost();
        return;
    }
    m_state = State::Idle;
    // The client may have sent its next request already; read from the socket's wake-up, it is read next.
    if (!m_reading && m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &RequestStream::onReadyRead, Qt::QueuedConnection);
}

void RequestStream::refuse(const ApiResponse& response) {
    m_state = State::Refused;
    m_socket->setReadBufferSize(0);
    m_socket->readAll();
    m_socket->write(serialize(response, true));
    m_socket->disconnectFromHost();
}

} // namespace tavrel::service
