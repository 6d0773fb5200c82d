// Uploads that go to storage as they arrive, against a running tavrel-service (started by with-stack.sh):
// the stored bytes and answers are those of the whole body, forms in any pieces, a connection serves
// more requests after an upload, and refused or abandoned uploads leave no file behind.
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QUrl>
#include <QUuid>
#include <QtTest>

namespace {

QByteArray env(const char* name) {
    const QByteArray value = qgetenv(name);
    if (value.isEmpty())
        qFatal("%s is not set: run this test through with-stack.sh", name);
    return value;
}

struct Response {
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    QByteArray header(const QByteArray& name) const {
        for (const auto& [n, v] : headers)
            if (n.compare(name, Qt::CaseInsensitive) == 0)
                return v;
        return {};
    }
};

// One HTTP/1.1 connection, written to in pieces of a chosen size.
class Connection {
public:
    explicit Connection(const QUrl& base) {
        socket.connectToHost(base.host(), quint16(base.port()));
        if (!socket.waitForConnected(10000))
            qFatal("cannot connect to the service");
    }

    void write(const QByteArray& bytes, qsizetype piece = 0, int pauseMs = 0) {
        const qsizetype step = piece > 0 ? piece : std::max<qsizetype>(1, bytes.size());
        for (qsizetype at = 0; at < bytes.size(); at += step) {
            socket.write(bytes.mid(at, step));
            while (socket.bytesToWrite() > 0)
                if (!socket.waitForBytesWritten(10000))
                    return;
            if (pauseMs > 0)
                QTest::qWait(pauseMs);
        }
    }

    // The next response on the connection.
    Response read() {
        Response r;
        qsizetype headEnd = -1;
        qsizetype length = -1;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 60000) {
            headEnd = m_buffer.indexOf("\r\n\r\n");
            if (headEnd >= 0 && length < 0) {
                const QList<QByteArray> lines = m_buffer.left(headEnd).split('\n');
                r.status = lines.value(0).mid(9, 3).toInt();
                if (r.status == 100) { // an interim answer: the real one follows
                    m_buffer.remove(0, headEnd + 4);
                    r = {};
                    continue;
                }
                for (const QByteArray& line : lines.mid(1)) {
                    const qsizetype colon = line.indexOf(':');
                    r.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
                }
                length = r.header("content-length").toLongLong();
            }
            if (length >= 0 && m_buffer.size() >= headEnd + 4 + length) {
                r.body = m_buffer.mid(headEnd + 4, length);
                m_buffer.remove(0, headEnd + 4 + length);
                return r;
            }
            if (!socket.waitForReadyRead(10000) && socket.state() != QAbstractSocket::ConnectedState)
                break;
            m_buffer += socket.readAll();
        }
        return {};
    }

    QTcpSocket socket;

private:
    QByteArray m_buffer;
};

QByteArray sample(qsizetype size, int seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = quint32(seed) * 2654435761u + 1;
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = char(x >> 24);
    }
    return bytes;
}

} // namespace

class ServiceUploadsTest : public QObject {
    Q_OBJECT

private:
    QUrl m_base;
    QByteArray m_anon, m_token, m_userId;
    QString m_folder; // server/channel/user of the media bucket
    QString m_staging;

    QByteArray head(const QByteArray& method, const QString& target, qint64 length,
                    const QList<QPair<QByteArray, QByteArray>>& headers, bool close = false) {
        QByteArray out = method + ' ' + target.toUtf8() + " HTTP/1.1\r\nHost: " +
                         m_base.authority().toUtf8() + "\r\napikey: " + m_anon +
                         "\r\nAuthorization: Bearer " + m_token + "\r\n";
        if (length >= 0)
            out += "Content-Length: " + QByteArray::number(length) + "\r\n";
        if (close)
            out += "Connection: close\r\n";
        for (const auto& [name, value] : headers)
            out += name + ": " + value + "\r\n";
        return out + "\r\n";
    }

    QString mediaPath(const QString& name) const { return m_folder + '/' + name; }

    // Reads an object back as its owner.
    Response readBack(const QString& path) {
        Connection c(m_base);
        c.write(head("GET", "/storage/v1/object/authenticated/media/" + path, -1, {}, true));
        return c.read();
    }

    QStringList staged() const { return QDir(m_staging).entryList(QDir::Files); }

    Response call(const QByteArray& method, const QString& target, const QByteArray& body) {
        Connection c(m_base);
        c.write(head(method, target, body.size(), {{"Content-Type", "application/json"}}, true) + body);
        return c.read();
    }

private slots:
    void initTestCase() {
        m_base = QUrl(QString::fromUtf8(env("TAVREL_TEST_URL")));
        m_anon = env("TAVREL_TEST_ANON_KEY");
        m_staging = QDir(QString::fromUtf8(env("TAVREL_TEST_STORAGE_DIR"))).filePath("incoming");
        m_token = m_anon;
        const Response account =
            call("POST", "/auth/v1/signup",
                 QJsonDocument(QJsonObject{{"email", "uploader-" + QUuid::createUuid().toString(QUuid::Id128).left(8) +
                                                         "@example.com"},
                                           {"password", "correct horse"},
                                           {"data", QJsonObject{{"display_name", "uploader"},
                                                                {"age_confirmed", "true"},
                                                                {"rules_accepted", "true"}}}})
                     .toJson(QJsonDocument::Compact));
        QCOMPARE(account.status, 200);
        m_token = account.json().value("access_token").toString().toUtf8();
        m_userId = account.json().value("user").toObject().value("id").toString().toUtf8();
        const Response server = call("POST", "/rest/v1/rpc/create_server", R"({"server_name":"Uploads"})");
        QCOMPARE(server.status, 200);
        const QString serverId = QJsonDocument::fromJson("[" + server.body + "]").array().first().toString();
        const Response channels = call("GET", "/rest/v1/channels?select=id&server_id=eq." + serverId, {});
        QCOMPARE(channels.status, 200);
        const QString channelId =
            QJsonDocument::fromJson(channels.body).array().first().toObject().value("id").toString();
        QVERIFY(!channelId.isEmpty());
        m_folder = serverId + '/' + channelId + '/' + QString::fromUtf8(m_userId);
    }

    void storedAsSent_data() {
        QTest::addColumn<bool>("form");
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<qsizetype>("piece"); // 0: in one write
        QTest::addColumn<bool>("expectContinue");
        QTest::newRow("bytes as the body") << false << qsizetype(6 * 1024 * 1024 + 5) << qsizetype(0) << false;
        QTest::newRow("form") << true << qsizetype(6 * 1024 * 1024 + 5) << qsizetype(0) << false;
        QTest::newRow("form in small pieces") << true << qsizetype(200 * 1024) << qsizetype(997) << false;
        QTest::newRow("empty body") << false << qsizetype(0) << qsizetype(0) << false;
        QTest::newRow("waiting for 100 Continue") << false << qsizetype(300 * 1024) << qsizetype(0) << true;
    }
    void storedAsSent() {
        QFETCH(bool, form);
        QFETCH(qsizetype, size);
        QFETCH(qsizetype, piece);
        QFETCH(bool, expectContinue);
        const QByteArray bytes = sample(size, int(size));
        const QString path = mediaPath(QUuid::createUuid().toString(QUuid::WithoutBraces) + ".png");
        const QByteArray boundary = "----streamed" + QUuid::createUuid().toString(QUuid::Id128).toUtf8();
        const QByteArray body =
            form ? "--" + boundary + "\r\nContent-Disposition: form-data; name=\"cacheControl\"\r\n\r\n60\r\n--" +
                       boundary +
                       "\r\nContent-Disposition: form-data; name=\"\"; filename=\"blob\"\r\n"
                       "Content-Type: image/png\r\n\r\n" +
                       bytes + "\r\n--" + boundary + "--\r\n"
                 : bytes;
        QList<QPair<QByteArray, QByteArray>> headers{
            {"Content-Type", form ? "multipart/form-data; boundary=" + boundary : QByteArray("image/png")},
            {"x-upsert", "false"}};
        if (!form)
            headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("max-age=60")));
        if (expectContinue)
            headers.append(qMakePair(QByteArray("Expect"), QByteArray("100-continue")));
        Connection c(m_base);
        c.write(head("POST", "/storage/v1/object/media/" + path, body.size(), headers));
        if (expectContinue) {
            QVERIFY(c.socket.waitForReadyRead(10000));
            QVERIFY(c.socket.peek(64).startsWith("HTTP/1.1 100 Continue\r\n\r\n"));
        }
        c.write(body, piece);
        const Response r = c.read();
        QCOMPARE(r.status, 200);
        QCOMPARE(r.header("content-type"), QByteArray("application/json; charset=utf-8"));
        QCOMPARE(r.json().value("Key").toString(), "media/" + path);
        QVERIFY(!QUuid::fromString(r.json().value("Id").toString()).isNull());

        const Response stored = readBack(path);
        QCOMPARE(stored.status, 200);
        QVERIFY(stored.body == bytes);
        QCOMPARE(stored.header("content-type"), QByteArray("image/png"));
        QCOMPARE(stored.header("cache-control"), QByteArray("max-age=60"));
        QCOMPARE(stored.header("etag"),
                 '"' + QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex() + '"');
        QCOMPARE(staged(), QStringList());
    }

    void connectionServesOnAfterUploads() {
        // Two uploads and a read on one connection: each gets its own answer, in order.
        Connection c(m_base);
        QStringList paths;
        for (int i = 0; i < 2; ++i) {
            paths << mediaPath(QStringLiteral("kept-alive-%1-%2.png").arg(i).arg(QUuid::createUuid().toString(QUuid::Id128)));
            const QByteArray bytes = sample(100 * 1024 + i, i);
            c.write(head("POST", "/storage/v1/object/media/" + paths.last(), bytes.size(),
                         {{"Content-Type", "image/png"}}) +
                    bytes);
            const Response r = c.read();
            QCOMPARE(r.status, 200);
            QCOMPARE(r.json().value("Key").toString(), "media/" + paths.last());
        }
        c.write(head("GET", "/rest/v1/channels?select=id", -1, {}));
        const Response read = c.read();
        QCOMPARE(read.status, 200);
        QVERIFY(QJsonDocument::fromJson(read.body).isArray());
        QCOMPARE(readBack(paths.first()).body, sample(100 * 1024, 0));
    }

    void refusalsKeepTheirShape_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("statusCode");
        QTest::addColumn<QString>("code");
        const QString folder = m_folder;
        QTest::newRow("not a token") << folder + "/a.png" << QByteArray("nope") << QByteArray("image/png")
                                     << QByteArray("x") << "403"
                                     << "InvalidJWT";
        QTest::newRow("outside the member's folders")
            << "elsewhere/a.png" << QByteArray() << QByteArray("image/png") << QByteArray("x") << "403"
            << "AccessDenied";
        QTest::newRow("type the bucket refuses") << folder + "/a.txt" << QByteArray() << QByteArray("text/plain")
                                                 << QByteArray("x") << "415"
                                                 << "invalid_mime_type";
        QTest::newRow("form without a file")
            << folder + "/a.png" << QByteArray() << QByteArray("multipart/form-data; boundary=b")
            << QByteArray("--b\r\nContent-Disposition: form-data; name=\"cacheControl\"\r\n\r\n60\r\n--b--\r\n")
            << "400"
            << "InvalidRequest";
        QTest::newRow("climbs out") << folder + "/../../x.png" << QByteArray() << QByteArray("image/png")
                                    << QByteArray("x") << "400"
                                    << "InvalidKey";
    }
    void refusalsKeepTheirShape() {
        QFETCH(QString, path);
        QFETCH(QByteArray, token);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, statusCode);
        QFETCH(QString, code);
        const QByteArray saved = m_token;
        if (!token.isEmpty())
            m_token = token;
        Connection c(m_base);
        c.write(head("POST", "/storage/v1/object/media/" + path, body.size(), {{"Content-Type", contentType}}) +
                body);
        m_token = saved;
        const Response r = c.read();
        QCOMPARE(r.status, 400);
        QCOMPARE(r.json().value("statusCode").toString(), statusCode);
        QCOMPARE(r.json().value("code").toString(), code);
        QCOMPARE(staged(), QStringList());
    }

    void neverOverwrites() {
        const QString path = mediaPath("once-" + QUuid::createUuid().toString(QUuid::Id128) + ".png");
        const QByteArray first = sample(70000, 1), second = sample(80000, 2);
        for (const QByteArray& bytes : {first, second}) {
            Connection c(m_base);
            c.write(head("POST", "/storage/v1/object/media/" + path, bytes.size(), {{"Content-Type", "image/png"}}) +
                    bytes);
            const Response r = c.read();
            QCOMPARE(r.status, bytes == first ? 200 : 400);
            if (bytes == second)
                QCOMPARE(r.json().value("statusCode").toString(), QStringLiteral("409"));
        }
        QVERIFY(readBack(path).body == first);
        QCOMPARE(staged(), QStringList());
    }

    void tooLargeIsRefusedBeforeTheBody() {
        // The announced length alone is enough; nothing of the body needs to be sent.
        Connection c(m_base);
        c.write(head("POST", "/storage/v1/object/media/" + mediaPath("huge.png"), 200LL * 1024 * 1024,
                     {{"Content-Type", "image/png"}}));
        const Response r = c.read();
        QCOMPARE(r.status, 413);
        QCOMPARE(r.json().value("code").toString(), QStringLiteral("EntityTooLarge"));
        QCOMPARE(r.json().value("message").toString(), QStringLiteral("The object exceeded the maximum allowed size"));
        QCOMPARE(staged(), QStringList());
    }

    void abandonedUploadLeavesNothing() {
        const QString path = mediaPath("abandoned.png");
        {
            Connection c(m_base);
            c.write(head("POST", "/storage/v1/object/media/" + path, 8 * 1024 * 1024,
                         {{"Content-Type", "image/png"}}) +
                    sample(1024 * 1024, 3));
            QTRY_COMPARE_WITH_TIMEOUT(staged().size(), 1, 5000);
            c.socket.abort();
        }
        QTRY_COMPARE_WITH_TIMEOUT(staged(), QStringList(), 5000);
        QCOMPARE(readBack(path).status, 400);
        // The service is none the worse for it.
        Connection c(m_base);
        c.write(head("GET", "/rest/v1/channels?select=id", -1, {}, true));
        QCOMPARE(c.read().status, 200);
    }
};

QTEST_GUILESS_MAIN(ServiceUploadsTest)
#include "tst_service_uploads.moc"
