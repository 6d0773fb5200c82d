// Bad input against a running tavrel-service (started by with-stack.sh): every refusal is a clear 4xx
// in the words of the service it imitates, and none of them changes stored data.
#include "ConnectionLane.h"
#include "Jwt.h"
#include "PgConnection.h"
#include "QueryParser.h"

#include <QDateTime>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTimer>
#include <QUuid>
#include <QWebSocket>
#include <QtTest>

using namespace tavrel::service;

namespace {

// Result of one HTTP exchange as the tests see it. status stays 0 when no status line arrived
// (connection failure, timeout or unreadable reply). json stays an empty object unless the body is
// a JSON object, so an array body such as "[]" leaves it empty. error is filled only by send().
struct Reply {
    int status = 0;
    QByteArray body;
    QJsonObject json;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
};

// Reads a required setting from the environment. qFatal ends the whole process, so a missing
// variable stops the run before any test slot can report a misleading failure.
QByteArray env(const char* name) {
    const QByteArray value = qgetenv(name);
    if (value.isEmpty())
        qFatal("%s is not set: run this test through with-stack.sh", name);
    return value;
}

// Encodes a JWT segment with the URL-safe alphabet and no trailing '=' padding, so hand-built
// header and claim parts line up with the ones Jwt::sign produces.
QByteArray base64Url(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

} // namespace

class ServiceHttpTest : public QObject {
    Q_OBJECT

private:
    // Base address of the service. HTTP URLs are built by appending paths to it, and WebSocket
    // URLs by also turning "http" into "ws".
    QString m_base;
    // Read from the environment in initTestCase. m_anon is sent as the apikey header and as the
    // default bearer token, m_secret signs the tokens the tests forge, and m_dbUrl opens direct
    // database connections.
    QByteArray m_anon, m_service, m_secret, m_dbUrl;
    // Tokens and user ids of the two accounts signed up in initTestCase. The owner creates the
    // server, channel and message; the outsider belongs to none of them.
    QByteArray m_ownerToken, m_ownerId, m_outsiderToken, m_outsiderId;
    // Ids of the server and channel made during setup. Later rows build storage paths, realtime
    // topics and insert bodies from them.
    QString m_serverId, m_channelId;
    // Digest taken at the end of initTestCase and compared again by the last slot.
    QByteArray m_fingerprint;
    // One access manager shared by every send() call.
    QNetworkAccessManager m_nam;

    // Sends one request and blocks in a local event loop until it finishes or 60 seconds pass.
    // With withKey, the anon key goes in apikey and also becomes the bearer token, unless the
    // caller passes its own Authorization header (matched case-insensitively). Without withKey
    // neither header is added, which lets tests send no key or a forged one. A non-empty body gets
    // a JSON Content-Type unless one was given.
    Reply send(const QByteArray& method, const QString& path, const QByteArray& body = {},
               QList<QPair<QByteArray, QByteArray>> headers = {}, bool withKey = true) {
        QNetworkRequest request(QUrl(m_base + path));
        if (withKey)
            request.setRawHeader("apikey", m_anon);
        bool hasAuthorization = false;
        for (const auto& [name, value] : headers) {
            request.setRawHeader(name, value);
            hasAuthorization = hasAuthorization || name.toLower() == "authorization";
        }
        if (!hasAuthorization && withKey)
            request.setRawHeader("Authorization", "Bearer " + m_anon);
        if (!body.isEmpty() && !request.hasRawHeader("Content-Type"))
            request.setRawHeader("Content-Type", "application/json");
        QNetworkReply* reply = m_nam.sendCustomRequest(request, method, body);
        QEventLoop loop;
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // Guard against a service that never answers: the loop quits after 60 s, and the
        // unfinished reply yields status 0, which fails the caller's comparison.
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
        Reply r;
        r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        r.body = reply->readAll();
        // fromJson of a non-object body (an array, plain text or nothing) gives an empty object,
        // so callers that expect arrays check body directly.
        r.json = QJsonDocument::fromJson(r.body).object();
        r.error = reply->error();
        // deleteLater rather than delete, so the reply is freed when control next returns to an
        // event loop instead of while it may still be emitting signals.
        reply->deleteLater();
        return r;
    }

    // Reads one response (head and the body its Content-Length announces) off a kept-alive connection,
    // and nothing of the next.
    static Reply readResponse(QTcpSocket& socket) {
        // The head is collected line by line, so the loop stops exactly at the blank line and
        // leaves body bytes unread. Each pass waits at most 10 s for more data; if nothing
        // arrives, an empty Reply with status 0 comes back.
        QByteArray head;
        while (!head.endsWith("\r\n\r\n")) {
            if (!socket.canReadLine() && !socket.waitForReadyRead(10000) && !socket.canReadLine())
                return {};
            while (socket.canReadLine() && !head.endsWith("\r\n\r\n"))
                head += socket.readLine();
        }
        // The search runs on a lower-cased copy, so "Content-Length" matches in any case; 15 is
        // the length of "content-length:". With no such header the body is taken to be empty.
        const qsizetype at = head.toLower().indexOf("content-length:");
        const qsizetype length =
            at < 0 ? 0 : head.mid(at + 15, head.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
        Reply r;
        // The status code sits at bytes 9 to 11 of a status line such as "HTTP/1.1 404 Not Found".
        r.status = head.mid(9, 3).toInt();
        // Reads no more than the announced length, so bytes of a pipelined next response stay in
        // the socket for the next call. Example: with a length of 2 and 5 bytes waiting, only 2
        // are read.
        while (r.body.size() < length) {
            if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(10000))
                return {};
            r.body += socket.read(length - r.body.size());
        }
        return r;
    }

    // Sends the request line exactly as given: HTTP client libraries would tidy "../" away.
    Reply sendRaw(const QByteArray& method, const QByteArray& target, const QByteArray& body,
                  const QList<QPair<QByteArray, QByteArray>>& headers) {
        // Plain TCP with a request line built by hand, so targets like "/%2E%2E/" and "//" reach
        // the service exactly as written. Connection: close ends the exchange after one answer,
        // and Content-Length is always sent, as 0 for an empty body.
        const QUrl base(m_base);
        QTcpSocket socket;
        socket.connectToHost(base.host(), quint16(base.port()));
        if (!socket.waitForConnected(10000))
            return {};
        QByteArray request = method + ' ' + target + " HTTP/1.1\r\nHost: " + base.authority().toUtf8() +
                             "\r\nConnection: close\r\napikey: " + m_anon +
                             "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
        for (const auto& [name, value] : headers)
            request += name + ": " + value + "\r\n";
        // Head, blank line and body go out in a single write.
        socket.write(request + "\r\n" + body);
        // Read until the whole body announced by Content-Length is in.
        QByteArray response;
        qsizetype expected = -1;
        // expected stays -1 until the whole head is in. It then becomes the head length plus the
        // announced body length, or only the head length when no Content-Length header precedes
        // the blank line. Ten seconds of silence end the loop with whatever has arrived.
        while (expected < 0 || response.size() < expected) {
            if (!socket.waitForReadyRead(10000))
                break;
            response += socket.readAll();
            const qsizetype headerEnd = response.indexOf("\r\n\r\n");
            if (headerEnd < 0)
                continue;
            const qsizetype at = response.toLower().indexOf("content-length:");
            // The check at < headerEnd keeps a "content-length:" that appears only in the body
            // from being taken for a header. Example: a head ending at 120 with Content-Length: 50
            // gives expected 120 + 4 + 50 = 174.
            if (at >= 0 && at < headerEnd)
                expected =
                    headerEnd + 4 +
                    response.mid(at + 15, response.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
            else
                expected = headerEnd + 4;
        }
        Reply r;
        r.status = response.mid(9, 3).toInt();
        r.body = response.mid(response.indexOf("\r\n\r\n") + 4);
        r.json = QJsonDocument::fromJson(r.body).object();
        return r;
    }

    // Builds an Authorization pair, which send() recognises, so its default anon bearer is left
    // out.
    QPair<QByteArray, QByteArray> bearer(const QByteArray& token) {
        return {"Authorization", "Bearer " + token};
    }

    // Address of the "owner" account, kept by signUp so hungUpClients can try logins against an
    // existing user.
    QByteArray m_ownerEmail;

    // The reply to one channel join on a socket of its own.
    QJsonObject joinReply(const QString& name, const QByteArray& token, bool isPrivate) {
        // Opens a fresh WebSocket with the anon key, sends one phx_join with ref "1", and returns
        // the payload of the phx_reply carrying that ref. It waits up to 10 s each for the
        // connection and for the reply. On either timeout an empty object comes back, so a caller
        // reading status sees "" rather than "ok" or "error". The socket closes when the function
        // returns.
        QWebSocket socket;
        QSignalSpy connected(&socket, &QWebSocket::connected);
        QJsonObject reply;
        // Frames with any other ref or event are ignored; only the join's own reply is kept.
        connect(&socket, &QWebSocket::textMessageReceived, this, [&](const QString& text) {
            const QJsonObject frame = QJsonDocument::fromJson(text.toUtf8()).object();
            if (frame.value("event") == "phx_reply" && frame.value("ref") == "1")
                reply = frame.value("payload").toObject();
        });
        // replace turns "http" into "ws", and "https" into "wss".
        socket.open(QUrl(QString(m_base).replace("http", "ws") + "/realtime/v1/websocket?apikey=" + m_anon +
                         "&vsn=1.0.0"));
        if (!connected.wait(10000))
            return {};
        // The token travels in the join payload, not the URL. config.private asks for the
        // channel's access checks to apply.
        const QJsonObject join{{"topic", "realtime:" + name},
                               {"event", "phx_join"},
                               {"ref", "1"},
                               {"join_ref", "1"},
                               {"payload", QJsonObject{{"config", QJsonObject{{"private", isPrivate}}},
                                                       {"access_token", QString::fromLatin1(token)}}}};
        socket.sendTextMessage(QString::fromUtf8(QJsonDocument(join).toJson(QJsonDocument::Compact)));
        QTest::qWaitFor([&] { return !reply.isEmpty(); }, 10000);
        return reply;
    }

    QByteArray signUp(const QString& name, QByteArray* userId) {
        const QByteArray email =
            (name + '-' + QUuid::createUuid().toString(QUuid::Id128).left(8) + "@example.com").toUtf8();
        // The metadata values are the strings "true", not JSON booleans.
        const Reply r =
            send("POST", "/auth/v1/signup",
                 "{\"email\":\"" + email + "\",\"password\":\"correct horse\",\"data\":{\"display_name\":\"" +
                     name.toUtf8() + "\",\"age_confirmed\":\"true\",\"rules_accepted\":\"true\"}}");
        // Setup cannot go on without both accounts, so a refused sign-up aborts the whole run and
        // prints the service's answer.
        if (r.status != 200)
            qFatal("sign-up failed: %s", r.body.constData());
        *userId = r.json.value("user").toObject().value("id").toString().toUtf8();
        if (name == "owner")
            m_ownerEmail = email;
        return r.json.value("access_token").toString().toUtf8();
    }

    // Maps a data-row label to a bearer token. "owner" and "outsider" get their session tokens;
    // any other label, such as "anon" in the rows, gets the anon key.
    QByteArray token(const QByteArray& kind) {
        if (kind == "owner")
            return m_ownerToken;
        if (kind == "outsider")
            return m_outsiderToken;
        return m_anon;
    }

    // A digest of everything a refused request could have touched.
    QByteArray fingerprint() {
        // Opens its own connection on each call. Each part is either the md5 of rows joined in id
        // order or a count, and the parts are joined with '|' into one text value; coalesce turns
        // an empty table into the md5 of ''. A changed or soft-deleted message, a renamed channel
        // or profile, or a new stored object, user, session or public table alters the digest.
        // Functions, policies and realtime partitions made by later slots lie outside it.
        auto conn = PgConnection::open(m_dbUrl);
        const PgResult r = conn->exec(R"SQL(
SELECT concat_ws('|',
  (SELECT md5(coalesce(string_agg(id::text || ':' || content || ':' || coalesce(deleted_at::text, ''), ',' ORDER BY id), ''))
     FROM public.messages),
  (SELECT md5(coalesce(string_agg(id::text || ':' || name, ',' ORDER BY id), '')) FROM public.channels),
  (SELECT md5(coalesce(string_agg(id::text || ':' || display_name, ',' ORDER BY id), '')) FROM public.profiles),
  (SELECT count(*) FROM storage.objects), (SELECT count(*) FROM auth.users), (SELECT count(*) FROM auth.sessions),
  (SELECT count(*) FROM pg_tables WHERE schemaname = 'public'))
)SQL");
        // Row 0, column 0: the single text value the query returns.
        return r.value(0, 0);
    }

private slots:
    // Runs once before every other slot, and the order matters. Both accounts must exist before
    // the owner creates the server, the server before the channel, and the channel before the
    // message. The fingerprint is taken only after all setup writes.
    void initTestCase() {
        m_base = QString::fromUtf8(env("TAVREL_TEST_URL"));
        m_anon = env("TAVREL_TEST_ANON_KEY");
        m_service = env("TAVREL_TEST_SERVICE_KEY");
        m_secret = env("TAVREL_TEST_JWT_SECRET");
        m_dbUrl = env("TAVREL_TEST_DB_URL");
        m_ownerToken = signUp("owner", &m_ownerId);
        m_outsiderToken = signUp("outsider", &m_outsiderId);
        // create_server answers with a bare JSON string, the new server id.
        const Reply server = send("POST", "/rest/v1/rpc/create_server", "{\"server_name\":\"Bad input\"}",
                                  {bearer(m_ownerToken)});
        QCOMPARE(server.status, 200);
        // Wrapping the body in brackets makes it parse as an array whose first element is the id
        // string.
        m_serverId = QString::fromUtf8(
            QJsonDocument::fromJson("[" + server.body + "]").array().first().toString().toUtf8());
        // return=representation with the single-object Accept type makes the insert answer with
        // the new row as one JSON object, so its id can be read directly. select=id trims that
        // object to the id.
        const Reply channel = send("POST", "/rest/v1/channels?select=id",
                                   QJsonDocument(QJsonObject{{"server_id", m_serverId},
                                                             {"name", "general"},
                                                             {"position", 1},
                                                             {"created_by", QString::fromUtf8(m_ownerId)}})
                                       .toJson(QJsonDocument::Compact),
                                   {bearer(m_ownerToken),
                                    {"Prefer", "return=representation"},
                                    {"Accept", "application/vnd.pgrst.object+json"}});
        QCOMPARE(channel.status, 201);
        m_channelId = channel.json.value("id").toString();
        // The message "keep me" is the row later filters select with content=eq.keep%20me. The
        // refusal rows aim their PATCHes at it, so any write that slipped through would show in
        // the fingerprint.
        const Reply message = send("POST", "/rest/v1/messages",
                                   QJsonDocument(QJsonObject{{"channel_id", m_channelId},
                                                             {"author_id", QString::fromUtf8(m_ownerId)},
                                                             {"content", "keep me"}})
                                       .toJson(QJsonDocument::Compact),
                                   {bearer(m_ownerToken)});
        QCOMPARE(message.status, 201);
        m_fingerprint = fingerprint();
    }

    // Each row gives a select string and the shape the parser should produce. Items are separated
    // by spaces, embeds are written key=table, a named key follows '!', and children sit in
    // parentheses.
    void selectGrammar_data() {
        QTest::addColumn<QString>("select");
        QTest::addColumn<QString>("shape"); // keys and embeds as the parser saw them, or "error"
        QTest::newRow("columns") << "id,content"
                                 << "id content";
        QTest::newRow("star and alias embed") << "*,author:profiles(id,display_name)"
                                              << "* author=profiles(id display_name)";
        QTest::newRow("named key") << "profile:profiles!server_members_user_id_fkey(*)"
                                   << "profile=profiles!server_members_user_id_fkey(*)";
        QTest::newRow("spaces outside quotes") << " id , body "
                                               << "id body";
        // SQL syntax in any form is refused rather than passed on: a semicolon, a parenthesised
        // subquery, a :: cast, an unclosed embed and a -- comment.
        QTest::newRow("statement separator") << "id;drop table messages"
                                             << "error";
        QTest::newRow("subquery") << "(select 1)"
                                  << "error";
        QTest::newRow("cast") << "id::text"
                              << "error";
        QTest::newRow("unclosed embed") << "author:profiles(id"
                                        << "error";
        QTest::newRow("comment") << "id--"
                                 << "error";
    }
    void selectGrammar() {
        QFETCH(QString, select);
        QFETCH(QString, shape);
        // std::function rather than auto, because the lambda calls itself for embedded children.
        // Stars print "*", columns their key, and embeds key=name, then the hint after '!' when
        // set, then the children. Example: "*,author:profiles(id,display_name)" prints "*
        // author=profiles(id display_name)".
        std::function<QString(const QList<SelectItem>&)> describe = [&](const QList<SelectItem>& items) {
            QStringList parts;
            for (const auto& i : items) {
                if (i.kind == SelectItem::Kind::Star)
                    parts << "*";
                else if (i.kind == SelectItem::Kind::Column)
                    parts << i.key();
                else
                    parts << QStringLiteral("%1=%2%3(%4)")
                                 .arg(i.key(), i.name, i.hint.isEmpty() ? QString() : '!' + i.hint,
                                      describe(i.children));
            }
            return parts.join(' ');
        };
        // There are two ways to pass: the parse succeeds and renders the expected shape, or it
        // throws RestError on a row that expects "error". A successful parse of an "error" row
        // fails the first comparison, and a throw on any other row fails the second.
        try {
            QCOMPARE(describe(QueryParser::parseSelect(select)), shape);
        } catch (const RestError& e) {
            QCOMPARE(QStringLiteral("error"), shape);
            // Refusals must carry the generic 400 code, the same one the HTTP refusals check for
            // bad select lists.
            QCOMPARE(e.code, QStringLiteral("PGRST100"));
            QCOMPARE(e.status, 400);
        }
    }

    // The rows check that double quotes protect commas and parentheses inside a value, that a
    // backslash escapes a quote, and that "()" gives an empty list.
    void inLists_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("values");
        QTest::newRow("plain") << "(a,b)" << QStringList{"a", "b"};
        QTest::newRow("quoted comma") << "(\"a,b\",c)" << QStringList{"a,b", "c"};
        QTest::newRow("escaped quote") << "(\"say \\\"hi\\\"\",x)" << QStringList{"say \"hi\"", "x"};
        QTest::newRow("parenthesis") << "(\"x(y)\")" << QStringList{"x(y)"};
        QTest::newRow("empty") << "()" << QStringList{};
    }
    void inLists() {
        QFETCH(QString, text);
        QFETCH(QStringList, values);
        QCOMPARE(QueryParser::parseInList(text), values);
    }

    // Table of bad requests and the exact refusal each gets: the HTTP status, the code field of
    // the JSON error, and a fragment its message must contain. who names the token used, as
    // token() maps it.
    void refusals_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("who");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("words"); // part of the message

        QTest::newRow("malformed JSON insert")
            << QByteArray("POST") << "/rest/v1/messages" << QByteArray("{\"content\":") << QByteArray("owner")
            << 400 << "PGRST102"
            << "invalid json";
        QTest::newRow("JSON scalar insert") << QByteArray("POST") << "/rest/v1/messages" << QByteArray("42")
                                            << QByteArray("owner") << 400 << "PGRST102"
                                            << "invalid json";
        QTest::newRow("rows with different keys") << QByteArray("POST") << "/rest/v1/messages"
                                                  << QByteArray("[{\"content\":\"a\"},{\"body\":\"b\"}]")
                                                  << QByteArray("owner") << 400 << "PGRST102"
                                                  << "All object keys must match";
        QTest::newRow("unknown column written")
            << QByteArray("POST") << "/rest/v1/messages" << QByteArray("{\"bodyx\":\"a\"}")
            << QByteArray("owner") << 400 << "PGRST204"
            << "Could not find the 'bodyx' column of 'messages' in the schema cache";
        // Valid content next to an unknown role key: the whole body is refused, rather than the
        // known part being applied.
        QTest::newRow("unknown column updated")
            << QByteArray("PATCH") << "/rest/v1/messages?content=eq.keep%20me"
            << QByteArray("{\"content\":\"x\",\"role\":\"owner\"}") << QByteArray("owner") << 400
            << "PGRST204"
            << "'role' column of 'messages'";
        QTest::newRow("malformed JSON update")
            << QByteArray("PATCH") << "/rest/v1/messages?content=eq.keep%20me" << QByteArray("{")
            << QByteArray("owner") << 400 << "PGRST102"
            << "json";
        // An update takes one object, so an array body is refused as bad JSON.
        QTest::newRow("array update")
            << QByteArray("PATCH") << "/rest/v1/messages?content=eq.keep%20me"
            << QByteArray("[{\"content\":\"x\"}]") << QByteArray("owner") << 400 << "PGRST102"
            << "json";
        QTest::newRow("unknown column selected") << QByteArray("GET") << "/rest/v1/messages?select=id,nope"
                                                 << QByteArray() << QByteArray("owner") << 400 << "42703"
                                                 << "column messages.nope does not exist";
        QTest::newRow("unknown column embedded")
            << QByteArray("GET")
            << "/rest/v1/messages?select=id,author:profiles!messages_author_id_fkey(nope)" << QByteArray()
            << QByteArray("owner") << 400 << "42703"
            << "profiles.nope";
        QTest::newRow("unknown column filtered") << QByteArray("GET") << "/rest/v1/messages?nope=eq.1"
                                                 << QByteArray() << QByteArray("owner") << 400 << "42703"
                                                 << "nope";
        QTest::newRow("unknown column ordered") << QByteArray("GET") << "/rest/v1/messages?order=nope.desc"
                                                << QByteArray() << QByteArray("owner") << 400 << "42703"
                                                << "nope";
        // For embeds, an unknown table name and an unknown foreign-key hint both get the
        // relationship error PGRST200, not a column error.
        QTest::newRow("unknown relation")
            << QByteArray("GET") << "/rest/v1/messages?select=*,x:profilez(*)" << QByteArray()
            << QByteArray("owner") << 400 << "PGRST200"
            << "Could not find a relationship between 'messages' and 'profilez' in the schema cache";
        QTest::newRow("unknown foreign key name")
            << QByteArray("GET") << "/rest/v1/messages?select=*,a:profiles!no_such_fkey(*)" << QByteArray()
            << QByteArray("owner") << 400 << "PGRST200"
            << "profiles";
        QTest::newRow("unknown table")
            << QByteArray("GET") << "/rest/v1/server_rolez" << QByteArray() << QByteArray("owner") << 404
            << "PGRST205"
            << "Could not find the table 'public.server_rolez' in the schema cache";
        // Functions are found by name together with their argument names. A wrong name, and a
        // right name with "name" instead of "server_name", both get 404 PGRST202, with the
        // looked-up signature in the message.
        QTest::newRow("unknown function")
            << QByteArray("POST") << "/rest/v1/rpc/create_servr" << QByteArray("{\"server_name\":\"x\"}")
            << QByteArray("owner") << 404 << "PGRST202"
            << "public.create_servr(server_name)";
        QTest::newRow("unknown parameter")
            << QByteArray("POST") << "/rest/v1/rpc/create_server" << QByteArray("{\"name\":\"x\"}")
            << QByteArray("owner") << 404 << "PGRST202"
            << "create_server(name)";
        QTest::newRow("malformed JSON rpc")
            << QByteArray("POST") << "/rest/v1/rpc/create_server" << QByteArray("{\"server_name\"")
            << QByteArray("owner") << 400 << "PGRST102"
            << "json";
        // SQL text sent URL-encoded into a filter value, a filter key, the select, the order and
        // the limit. The uuid filter value fails its cast with 22P02; the others are refused by
        // the request grammar with PGRST100.
        QTest::newRow("SQL in a uuid filter")
            << QByteArray("GET") << "/rest/v1/messages?id=eq.1%3B%20drop%20table%20messages" << QByteArray()
            << QByteArray("owner") << 400 << "22P02"
            << "uuid";
        QTest::newRow("SQL in a filter key")
            << QByteArray("GET") << "/rest/v1/messages?id)%3Bdrop%20table%20messages%3B--=eq.1"
            << QByteArray() << QByteArray("owner") << 400 << "PGRST100"
            << "filter";
        QTest::newRow("SQL in the select list")
            << QByteArray("GET") << "/rest/v1/messages?select=id%3Bdelete%20from%20messages" << QByteArray()
            << QByteArray("owner") << 400 << "PGRST100"
            << "select";
        QTest::newRow("SQL in the order")
            << QByteArray("GET") << "/rest/v1/messages?order=id%3Bdrop%20table%20messages" << QByteArray()
            << QByteArray("owner") << 400 << "PGRST100"
            << "order";
        // "%20or%201=1" trails the closing parenthesis of the in-list, so the filter text does not
        // end with the list and is refused.
        QTest::newRow("SQL after an in-list") << QByteArray("GET") << "/rest/v1/messages?id=in.(1)%20or%201=1"
                                              << QByteArray() << QByteArray("owner") << 400 << "PGRST100"
                                              << "filter";
        QTest::newRow("SQL in a limit")
            << QByteArray("GET") << "/rest/v1/messages?limit=1%3Bdrop%20table%20messages" << QByteArray()
            << QByteArray("owner") << 400 << "PGRST100"
            << "limit";
        QTest::newRow("unknown operator") << QByteArray("GET") << "/rest/v1/messages?content=sql.1"
                                          << QByteArray() << QByteArray("owner") << 400 << "PGRST100"
                                          << "filter parameter";
        // "users" is not a public table, so the lookup answers as it does for any missing table.
        QTest::newRow("another schema") << QByteArray("GET") << "/rest/v1/users" << QByteArray()
                                        << QByteArray("owner") << 404 << "PGRST205"
                                        << "public.users";
        // The outsider's insert is refused by row-level security with 403. The anonymous insert
        // into channels gets 401 with the same SQL state.
        QTest::newRow("outsider writes")
            << QByteArray("POST") << "/rest/v1/messages"
            << QByteArray() /* filled below */ << QByteArray("outsider") << 403 << "42501"
            << "row-level security";
        QTest::newRow("anonymous writes")
            << QByteArray("POST") << "/rest/v1/channels" << QByteArray("{\"name\":\"x\"}")
            << QByteArray("anon") << 401 << "42501"
            << "permission denied";
        // Auth rows use the auth error codes, and none of them adds a user, as the final
        // fingerprint checks. The short password has 5 characters, and "nobody" has no '@' part.
        QTest::newRow("sign-up with malformed JSON")
            << QByteArray("POST") << "/auth/v1/signup" << QByteArray("{\"email\":") << QByteArray("anon")
            << 400 << "bad_json"
            << "JSON";
        QTest::newRow("sign-up with a short password")
            << QByteArray("POST") << "/auth/v1/signup"
            << QByteArray("{\"email\":\"short@example.com\",\"password\":\"12345\"}") << QByteArray("anon")
            << 422 << "weak_password"
            << "at least 6";
        QTest::newRow("sign-up without an address")
            << QByteArray("POST") << "/auth/v1/signup"
            << QByteArray("{\"email\":\"nobody\",\"password\":\"123456\"}") << QByteArray("anon") << 400
            << "email_address_invalid"
            << "email";
        // A display name with spaces at both ends is expected to be rejected during sign-up, which
        // the endpoint reports as 500 unexpected_failure.
        QTest::newRow("sign-up the database refuses")
            << QByteArray("POST") << "/auth/v1/signup"
            << QByteArray("{\"email\":\"refused@example.com\",\"password\":\"correct horse\","
                          "\"data\":{\"display_name\":\" x \"}}")
            << QByteArray("anon") << 500 << "unexpected_failure"
            << "Database error saving new user";
        // Quote-laden strings as a refresh token and as a password must be handled as plain
        // values: no token is found and no credentials match.
        QTest::newRow("unknown refresh token")
            << QByteArray("POST") << "/auth/v1/token?grant_type=refresh_token"
            << QByteArray("{\"refresh_token\":\"' OR 1=1 --\"}") << QByteArray("anon") << 400
            << "refresh_token_not_found"
            << "Refresh Token Not Found";
        QTest::newRow("wrong password")
            << QByteArray("POST") << "/auth/v1/token?grant_type=password"
            << QByteArray("{\"email\":\"x@example.com\",\"password\":\"' OR ''='\"}") << QByteArray("anon")
            << 400 << "invalid_credentials"
            << "Invalid login credentials";
    }
    // Runs each row with the row's token and the same version header, then checks the status, the
    // code and a case-insensitive part of the message. The body is printed when the message check
    // fails.
    void refusals() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, who);
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, words);
        // The outsider row's body is built here from ids set in initTestCase: a message in the
        // owner's channel, authored as the outsider.
        if (QByteArray(QTest::currentDataTag()) == "outsider writes")
            body = QJsonDocument(QJsonObject{{"channel_id", m_channelId},
                                             {"author_id", QString::fromUtf8(m_outsiderId)},
                                             {"content", "intrusion"}})
                       .toJson(QJsonDocument::Compact);
        const Reply r =
            send(method, path, body, {bearer(token(who)), {"X-Supabase-Api-Version", "2024-01-01"}});
        QCOMPARE(r.status, status);
        QCOMPARE(r.json.value("code").toString(), code);
        QVERIFY2(r.json.value("message").toString().contains(words, Qt::CaseInsensitive), r.body.constData());
    }

    void longAddressesAreRefused() {
        // The address (path and query) may be 8 KiB long; one byte more is answered 414 before anything
        // runs, as a hosted project's gateway answers it.
        const QString start = QStringLiteral("/rest/v1/messages?select=id&content=eq.");
        // Pads with 'x' so start plus padding is exactly the given size. start is 39 characters,
        // so the rows get 8153 and 8154 x's. The first passes the length check (200, no row
        // matches); the second is turned away with a plain-text body, not JSON.
        for (const auto& [size, status] : {std::pair{8 * 1024, 200}, std::pair{8 * 1024 + 1, 414}}) {
            const Reply r = send("GET", start + QString(size - start.size(), QLatin1Char('x')), {},
                                 {bearer(m_ownerToken)});
            QCOMPARE(r.status, status);
            if (status == 414)
                QCOMPARE(r.body, QByteArray("URI too long\n"));
        }
    }

    void sqlFragmentsAreValues() {
        // A fragment in a text filter is only a value: it matches nothing and runs nothing.
        const Reply r = send("GET", "/rest/v1/messages?select=id&content=eq.x'%20OR%20'1'='1", {},
                             {bearer(m_ownerToken)});
        // Decoded, the value is x' OR '1'='1. Compared literally it matches no content, so the
        // answer is an empty array rather than every row.
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, QByteArray("[]"));
        // The quoted in-list values are "keep me" and a'b. Only the setup message matches, so
        // exactly one row shows that the quote inside a'b neither broke the list nor widened it.
        const Reply kept =
            send("GET", "/rest/v1/messages?select=content&content=in.(%22keep%20me%22,%22a'b%22)", {},
                 {bearer(m_ownerToken)});
        QCOMPARE(kept.status, 200);
        QCOMPARE(QJsonDocument::fromJson(kept.body).array().size(), 1);
    }

    // Each row is a token that must be refused everywhere forgedTokens tries it, with the REST
    // code expected: PGRST303 for a validly signed but expired token, and PGRST301 for every other
    // row.
    void forgedTokens_data() {
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<QString>("restCode");
        // Lifetimes are relative to now: the valid claims expire in an hour, the expired copy ten
        // seconds ago.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const QJsonObject claims{{"sub", QString::fromUtf8(m_ownerId)},
                                 {"role", "authenticated"},
                                 {"aud", "authenticated"},
                                 {"exp", double(now + 3600)}};
        QJsonObject expired = claims;
        expired.insert("exp", double(now - 10));
        QJsonObject superuser = claims;
        superuser.insert("role", "postgres");
        QJsonObject noExpiry = claims;
        noExpiry.remove("exp");
        const QByteArray claimsPart = base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
        // Signed with 48 'x' bytes instead of the service secret.
        QTest::newRow("other secret") << Jwt::sign(claims, QByteArray(48, 'x')) << "PGRST301";
        QTest::newRow("expired") << Jwt::sign(expired, m_secret) << "PGRST303";
        // The header says alg none and the signature part is empty. The next row appends a real
        // signature made under the original header, which does not cover the changed header.
        QTest::newRow("alg none") << base64Url("{\"alg\":\"none\",\"typ\":\"JWT\"}") + '.' + claimsPart + '.'
                                  << "PGRST301";
        QTest::newRow("alg none, signature kept")
            << base64Url("{\"alg\":\"none\",\"typ\":\"JWT\"}") + '.' + claimsPart + '.' +
                   Jwt::sign(claims, m_secret).split('.').last()
            << "PGRST301";
        // The header and signature of a genuine token are placed around a different payload, so
        // the signature no longer matches the claims.
        QTest::newRow("body swapped")
            << Jwt::sign(claims, m_secret).split('.').first() + '.' +
                   base64Url(QJsonDocument(superuser).toJson(QJsonDocument::Compact)) + '.' +
                   Jwt::sign(claims, m_secret).split('.').last()
            << "PGRST301";
        // This row and the next are correctly signed, so only the claims themselves can cause the
        // refusal: a role of postgres here, and a missing exp next.
        QTest::newRow("role the service never grants") << Jwt::sign(superuser, m_secret) << "PGRST301";
        QTest::newRow("no expiry") << Jwt::sign(noExpiry, m_secret) << "PGRST301";
        QTest::newRow("garbage") << QByteArray("not.a.token") << "PGRST301";
    }
    // Tries one token at four doors. A REST insert must fail with 401 and the row's code, and the
    // auth user endpoint with 403 bad_jwt. A storage upload must fail with HTTP 400 whose JSON
    // statusCode is the string "403". The token used as the apikey itself must get 401 Invalid API
    // key. The upload targets the owner's own avatar folder, so only the token can be at fault.
    void forgedTokens() {
        QFETCH(QByteArray, token);
        QFETCH(QString, restCode);
        const QByteArray insert = QJsonDocument(QJsonObject{{"channel_id", m_channelId},
                                                            {"author_id", QString::fromUtf8(m_ownerId)},
                                                            {"content", "forged"}})
                                      .toJson(QJsonDocument::Compact);
        const Reply rest = send("POST", "/rest/v1/messages", insert, {bearer(token)});
        QCOMPARE(rest.status, 401);
        QCOMPARE(rest.json.value("code").toString(), restCode);
        const Reply user =
            send("GET", "/auth/v1/user", {}, {bearer(token), {"X-Supabase-Api-Version", "2024-01-01"}});
        QCOMPARE(user.status, 403);
        QCOMPARE(user.json.value("code").toString(), QStringLiteral("bad_jwt"));
        const Reply upload =
            send("POST", "/storage/v1/object/avatars/" + QString::fromUtf8(m_ownerId) + "/forged.jpg",
                 "\xff\xd8\xff", {bearer(token), {"Content-Type", "image/jpeg"}});
        QCOMPARE(upload.status, 400);
        QCOMPARE(upload.json.value("statusCode").toString(), QStringLiteral("403"));
        QCOMPARE(upload.json.value("code").toString(), QStringLiteral("InvalidJWT"));
        // As a project key it is refused at the door.
        const Reply keyed = send("GET", "/rest/v1/profiles", {}, {{"apikey", token}, bearer(m_anon)}, false);
        QCOMPARE(keyed.status, 401);
        QCOMPARE(keyed.json.value("message").toString(), QStringLiteral("Invalid API key"));
    }

    void missingKey() {
        // No headers at all: neither apikey nor Authorization is sent.
        const Reply r = send("GET", "/rest/v1/profiles", {}, {}, false);
        QCOMPARE(r.status, 401);
        QCOMPARE(r.json.value("message").toString(), QStringLiteral("No API key found in request"));
    }

    // Storage paths sent untouched by sendRaw. statusCode is the code inside the JSON error, as a
    // string; the HTTP status is 400 on every row, as storagePaths checks. Encoded dots, encoded
    // slashes, backslashes, an empty segment and a climbing bucket name all count as bad keys or
    // bucket names.
    void storagePaths_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("statusCode");
        QTest::addColumn<QString>("code");
        const QString own = QString::fromUtf8(m_ownerId);
        QTest::newRow("climb out of the bucket")
            << QByteArray("POST") << "/storage/v1/object/avatars/%2E%2E/media/x.jpg"
            << "400"
            << "InvalidKey";
        QTest::newRow("climb inside the path")
            << QByteArray("POST") << "/storage/v1/object/avatars/" + own + "/%2E%2E/%2E%2E/x.jpg"
            << "400"
            << "InvalidKey";
        QTest::newRow("encoded slash climb")
            << QByteArray("POST") << "/storage/v1/object/avatars/" + own + "/..%2F..%2Fx.jpg"
            << "400"
            << "InvalidKey";
        QTest::newRow("backslash") << QByteArray("POST")
                                   << "/storage/v1/object/avatars/" + own + "%5C..%5Cx.jpg"
                                   << "400"
                                   << "InvalidKey";
        QTest::newRow("empty segment")
            << QByteArray("POST") << "/storage/v1/object/avatars/" + own + "//x.jpg"
            << "400"
            << "InvalidKey";
        QTest::newRow("bucket climbs") << QByteArray("POST") << "/storage/v1/object/%2E%2E/x.jpg"
                                       << "400"
                                       << "InvalidBucketName";
        // The remaining rows are well-formed paths refused for other reasons: an unknown bucket, a
        // .png in avatars, a public read of the media bucket, and signed reads with no token or a
        // wrong one.
        QTest::newRow("no such bucket") << QByteArray("POST") << "/storage/v1/object/nosuch/" + own + "/x.jpg"
                                        << "404"
                                        << "NoSuchBucket";
        QTest::newRow("wrong type for avatars")
            << QByteArray("POST") << "/storage/v1/object/avatars/" + own + "/x.png"
            << "415"
            << "invalid_mime_type";
        QTest::newRow("public read climbs")
            << QByteArray("GET") << "/storage/v1/object/public/avatars/%2E%2E/media/x"
            << "400"
            << "InvalidKey";
        QTest::newRow("public read of a private bucket")
            << QByteArray("GET") << "/storage/v1/object/public/media/" + m_serverId + "/x.png"
            << "404"
            << "NoSuchBucket";
        QTest::newRow("signed read without token")
            << QByteArray("GET") << "/storage/v1/object/sign/media/" + m_serverId + "/x.png"
            << "400"
            << "InvalidJWT";
        // Although it is signed with the JWT secret, names this object in its url claim and
        // expires far ahead, the token is still expected to be refused as InvalidJWT.
        QTest::newRow("signed read with a forged token")
            << QByteArray("GET")
            << "/storage/v1/object/sign/media/" + m_serverId + "/x.png?token=" +
                   QString::fromLatin1(Jwt::sign(
                       QJsonObject{{"url", "media/" + m_serverId + "/x.png"}, {"exp", 4e9}}, m_secret))
            << "400"
            << "InvalidJWT";
    }
    // Content-Type follows the extension (image/png for .png paths, image/jpeg otherwise), so the
    // avatars .png row is refused for its type. POST rows carry a four-byte body; GET rows carry
    // none.
    void storagePaths() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QString, statusCode);
        QFETCH(QString, code);
        const QByteArray contentType = path.endsWith(".png") ? "image/png" : "image/jpeg";
        const Reply r =
            sendRaw(method, path.toUtf8(), method == "POST" ? QByteArray("\xff\xd8\xff\xe0") : QByteArray(),
                    {bearer(m_ownerToken), {"Content-Type", contentType}});
        // HTTP 400 holds on every row; the JSON statusCode carries the finer answer.
        QCOMPARE(r.status, 400);
        QCOMPARE(r.json.value("statusCode").toString(), statusCode);
        QCOMPARE(r.json.value("code").toString(), code);
    }

    void oversizedUploads() {
        // The avatar path is in the owner's own folder, so size is the only ground for refusal.
        const QString avatar = "/storage/v1/object/avatars/" + QString::fromUtf8(m_ownerId) + "/big.jpg";
        // Over the bucket's own limit.
        const Reply overBucket = send("POST", avatar, QByteArray(2 * 1024 * 1024, 'x'),
                                      {bearer(m_ownerToken), {"Content-Type", "image/jpeg"}});
        QCOMPARE(overBucket.status, 413);
        QCOMPARE(overBucket.json.value("code").toString(), QStringLiteral("EntityTooLarge"));
        // Over what the service reads at all (50 MB and headroom).
        const QString media = "/storage/v1/object/media/" + m_serverId + '/' + m_channelId + '/' +
                              QString::fromUtf8(m_ownerId) + "/big.mp4";
        // 52428800 + 2097152 = 54525952 bytes. Besides the code, the message must read exactly as
        // checked below.
        const Reply overService = send("POST", media, QByteArray(52428800 + 2 * 1024 * 1024, 'x'),
                                       {bearer(m_ownerToken), {"Content-Type", "video/mp4"}});
        QCOMPARE(overService.status, 413);
        QCOMPARE(overService.json.value("code").toString(), QStringLiteral("EntityTooLarge"));
        QCOMPARE(overService.json.value("message").toString(),
                 QStringLiteral("The object exceeded the maximum allowed size"));
    }

    // First a socket with apikey=nope, which the service must close with the reason "Invalid API
    // key". Then one good socket carries seven numbered pushes whose replies are matched by ref.
    void realtimeRefusals() {
        QWebSocket badKey;
        QSignalSpy closed(&badKey, &QWebSocket::disconnected);
        badKey.open(
            QUrl(QString(m_base).replace("http", "ws") + "/realtime/v1/websocket?apikey=nope&vsn=1.0.0"));
        QVERIFY(closed.wait(10000));
        QCOMPARE(badKey.closeReason(), QStringLiteral("Invalid API key"));

        QWebSocket socket;
        QSignalSpy connected(&socket, &QWebSocket::connected);
        QList<QJsonObject> frames;
        // Every frame is kept in order of arrival; replyTo and the final checks search this list.
        connect(&socket, &QWebSocket::textMessageReceived, this,
                [&](const QString& text) { frames << QJsonDocument::fromJson(text.toUtf8()).object(); });
        socket.open(QUrl(QString(m_base).replace("http", "ws") + "/realtime/v1/websocket?apikey=" + m_anon +
                         "&vsn=1.0.0"));
        QVERIFY(connected.wait(10000));
        auto push = [&](const QJsonObject& frame) {
            socket.sendTextMessage(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
        };
        // Polls the collected frames for the phx_reply with the given ref, for up to 100 rounds of
        // 50 ms (5 s), processing events while it waits. An empty object means no reply.
        auto replyTo = [&](const QString& ref) -> QJsonObject {
            for (int i = 0; i < 100; ++i) {
                for (const auto& f : frames)
                    if (f.value("event") == "phx_reply" && f.value("ref") == ref)
                        return f.value("payload").toObject();
                QTest::qWait(50);
            }
            return {};
        };
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // Signed with the real secret but expired five seconds ago, so only the expiry can cause
        // the refusals it meets.
        const QByteArray expired = Jwt::sign(QJsonObject{{"sub", QString::fromUtf8(m_ownerId)},
                                                         {"role", "authenticated"},
                                                         {"exp", double(now - 5)}},
                                             m_secret);
        push({{"topic", "realtime:roster:" + m_serverId},
              {"event", "phx_join"},
              {"ref", "1"},
              {"join_ref", "1"},
              {"payload", QJsonObject{{"config", QJsonObject{{"private", true}}},
                                      {"access_token", QString::fromLatin1(expired)}}}});
        QCOMPARE(replyTo("1").value("status").toString(), QStringLiteral("error"));
        QVERIFY(replyTo("1").value("response").toObject().value("reason").toString().contains("JWT expired"));
        // The outsider is not a member: the private roster refuses it.
        push({{"topic", "realtime:roster:" + m_serverId},
              {"event", "phx_join"},
              {"ref", "2"},
              {"join_ref", "2"},
              {"payload", QJsonObject{{"config", QJsonObject{{"private", true}}},
                                      {"access_token", QString::fromLatin1(m_outsiderToken)}}}});
        QVERIFY(replyTo("2")
                    .value("response")
                    .toObject()
                    .value("reason")
                    .toString()
                    .contains("permissions to read"));
        // Not JSON at all, then a push to a topic never joined: the socket stays usable.
        socket.sendTextMessage("{not json");
        // A broadcast to a topic this socket never joined. Its "unmatched topic" reply shows the
        // socket survived the malformed text sent just before.
        push({{"topic", "realtime:nowhere"},
              {"event", "broadcast"},
              {"ref", "3"},
              {"payload", QJsonObject{}}});
        QCOMPARE(replyTo("3").value("response").toObject().value("reason").toString(),
                 QStringLiteral("unmatched topic"));
        // The heartbeat on the phoenix topic must still answer ok.
        push({{"topic", "phoenix"}, {"event", "heartbeat"}, {"ref", "4"}, {"payload", QJsonObject{}}});
        QCOMPARE(replyTo("4").value("status").toString(), QStringLiteral("ok"));
        // A joined channel takes a fresh token silently and is closed by an expired one.
        push({{"topic", "realtime:lobby"},
              {"event", "phx_join"},
              {"ref", "5"},
              {"join_ref", "5"},
              {"payload",
               QJsonObject{{"config", QJsonObject{}}, {"access_token", QString::fromLatin1(m_ownerToken)}}}});
        QCOMPARE(replyTo("5").value("status").toString(), QStringLiteral("ok"));
        // Ref 6 swaps in the outsider's valid token and ref 7 an expired one; only the second is
        // expected to have a visible effect.
        push({{"topic", "realtime:lobby"},
              {"event", "access_token"},
              {"ref", "6"},
              {"join_ref", "5"},
              {"payload", QJsonObject{{"access_token", QString::fromLatin1(m_outsiderToken)}}}});
        push({{"topic", "realtime:lobby"},
              {"event", "access_token"},
              {"ref", "7"},
              {"join_ref", "5"},
              {"payload", QJsonObject{{"access_token", QString::fromLatin1(expired)}}}});
        // The channel close is matched by topic and event, not by ref.
        auto closedLobby = [&] {
            return std::any_of(frames.begin(), frames.end(), [](const QJsonObject& f) {
                return f.value("topic") == "realtime:lobby" && f.value("event") == "phx_close";
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(closedLobby(), 10000);
        // Frames arrive in order, so an answer to the good token would be here by now: there is none.
        QVERIFY(std::none_of(frames.begin(), frames.end(),
                             [](const QJsonObject& f) { return f.value("ref") == "6"; }));
        // Beside phx_close, a system frame on the lobby topic gives the reason, and its message
        // must be exactly "Token has expired".
        const auto system = std::find_if(frames.begin(), frames.end(), [](const QJsonObject& f) {
            return f.value("topic") == "realtime:lobby" && f.value("event") == "system";
        });
        QVERIFY(system != frames.end());
        QCOMPARE(system->value("payload").toObject().value("message").toString(),
                 QStringLiteral("Token has expired"));
    }

    // The statement_timeout expected per role, as the RPC returns it as a JSON string: "3s" for
    // anon and "8s" for authenticated.
    void roleSettings_data() {
        QTest::addColumn<QByteArray>("who");
        QTest::addColumn<QByteArray>("timeout");
        QTest::newRow("anon") << QByteArray("anon") << QByteArray("\"3s\"");
        QTest::newRow("authenticated") << QByteArray("owner") << QByteArray("\"8s\"");
    }
    void roleSettings() {
        // As the hosted REST layer does, a request runs with its role's own settings.
        auto db = PgConnection::open(m_dbUrl);
        // create or replace makes running this on every data row harmless. The function returns
        // current_setting of its argument, so the RPC body shows the setting in effect for the
        // caller's role.
        db->execScript("create or replace function public.tavrel_probe_setting(name text) returns text "
                       "language sql stable as $$ select current_setting(name) $$");
        QFETCH(QByteArray, who);
        QFETCH(QByteArray, timeout);
        // The anon row sends the anon key as bearer; the authenticated row sends the owner's
        // token.
        const Reply r = send("POST", "/rest/v1/rpc/tavrel_probe_setting", "{\"name\":\"statement_timeout\"}",
                             {bearer(token(who))});
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, timeout);
    }

    void realtimePartitions() {
        // realtime.messages takes rows only for days it has a partition for: the service keeps them from
        // yesterday to three days ahead, made at start and every hour.
        auto db = PgConnection::open(m_dbUrl);
        // Five partition names, yesterday to three days ahead, in the form messages_YYYY_MM_DD.
        // That format sorts the same by name as by date, so both arrays come out in the same
        // order.
        const QByteArray expected =
            "select array_agg('messages_' || to_char(d, 'YYYY_MM_DD') order by d)::text "
            "from generate_series(current_date - 1, current_date + 3, interval '1 day') d";
        // Lists the actual child tables of realtime.messages by name, and checks that the role
        // named in the query owns every one; bool_and gives 't' only when all do.
        const QByteArray kept = "select array_agg(c.relname::text order by c.relname)::text, "
                                "bool_and(pg_get_userbyid(c.relowner) = 'supabase_realtime_admin') "
                                "from pg_inherits i join pg_class c on c.oid = i.inhrelid "
                                "where i.inhparent = 'realtime.messages'::regclass";
        const QByteArray days = db->exec(expected).value(0, 0);
        QCOMPARE(db->exec(kept).value(0, 0), days);
        QCOMPARE(db->exec(kept).value(0, 1), QByteArray("t"));
        // Puts the set out of shape by adding a partition for a long-past day and dropping
        // tomorrow's, then calls the keeping function directly rather than waiting for its hourly
        // run. The checks after it require the old partition gone and tomorrow's remade with the
        // same owner.
        db->execScript("create table realtime.messages_2000_01_01 partition of realtime.messages "
                       "for values from ('2000-01-01') to ('2000-01-02');"
                       "do $$ begin execute format('drop table realtime.%I', "
                       "'messages_' || to_char(current_date + 1, 'YYYY_MM_DD')); end $$;");
        db->execScript("select tavrel_service.keep_realtime_partitions()");
        QCOMPARE(db->exec(kept).value(0, 0), days);
        QCOMPARE(db->exec(kept).value(0, 1), QByteArray("t"));
    }

    // Each row gives whose token joins, whose id names the "probe:" topic, and whether the join
    // succeeds.
    void privateChannelSteps_data() {
        QTest::addColumn<QByteArray>("who");
        QTest::addColumn<QByteArray>("topicOf");
        QTest::addColumn<bool>("joins");
        QTest::newRow("the caller's own topic") << QByteArray("owner") << QByteArray("owner") << true;
        QTest::newRow("another's topic") << QByteArray("outsider") << QByteArray("owner") << false;
        QTest::newRow("another's topic, the other way")
            << QByteArray("owner") << QByteArray("outsider") << false;
    }
    void privateChannelSteps() {
        // A policy (made by the project owner, as a migration would) that admits a caller only when the
        // realtime settings the hosted platform sets all name that caller.
        auto owner = PgConnection::open(qgetenv("TAVREL_TEST_OWNER_URL"));
        // duplicate_object is swallowed, so the policy is created on the first data row and the
        // statement does nothing on later rows. It admits a select only when the topic is probe:
        // plus the JWT sub, and the role settings and the claims JSON all agree with that caller.
        owner->execScript(R"SQL(
do $$ begin
  create policy "probe: the checks name the caller" on realtime.messages for select to authenticated
    using (realtime.topic() = 'probe:' || current_setting('request.jwt.claim.sub', true)
           and current_setting('request.jwt.claim.role', true) = 'authenticated'
           and current_setting('role') = 'authenticated'
           and current_setting('request.jwt.claims', true)::jsonb ->> 'sub'
               = current_setting('request.jwt.claim.sub', true));
exception when duplicate_object then null;
end $$;
)SQL");
        QFETCH(QByteArray, who);
        QFETCH(QByteArray, topicOf);
        QFETCH(bool, joins);
        // The topic is "probe:" plus the id of topicOf's account, so a join succeeds only when
        // that id is the joining token's own sub. Example: the outsider's token on probe:<owner
        // id> fails the first condition.
        const QByteArray id = topicOf == "owner" ? m_ownerId : m_outsiderId;
        const QJsonObject reply = joinReply("probe:" + QString::fromLatin1(id), token(who), true);
        // An empty reply (no answer within 10 s) reads as status "", so it fails both the ok rows
        // and the error rows.
        QCOMPARE(reply.value("status").toString(), joins ? QStringLiteral("ok") : QStringLiteral("error"));
    }

    // Request heads without the closing blank line, and whether isWebSocketUpgrade should see an
    // upgrade in each. Only an Upgrade header naming websocket counts, in any case, with or
    // without a space, alone or in a comma list. The word inside another header or in the target
    // does not count. "one of several" has no Connection header and still counts, while "another
    // protocol" has Connection: Upgrade and does not, so in these rows the Upgrade header alone
    // decides.
    void webSocketUpgradeHeads_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("upgrade");
        const QByteArray line = "GET /realtime/v1/websocket?vsn=1.0.0 HTTP/1.1\r\nHost: x\r\n";
        QTest::newRow("handshake") << line + "Upgrade: websocket\r\nConnection: Upgrade" << true;
        QTest::newRow("other case, no space") << line + "upgrade:WebSocket\r\nconnection: upgrade" << true;
        QTest::newRow("one of several") << line + "Upgrade: h2c, websocket" << true;
        QTest::newRow("another protocol") << line + "Upgrade: h2c\r\nConnection: Upgrade" << false;
        QTest::newRow("inside another header") << line + "X-Note: upgrade: websocket" << false;
        QTest::newRow("inside the target")
            << QByteArray("GET /?upgrade:%20websocket HTTP/1.1\r\nHost: x") << false;
        QTest::newRow("no headers") << QByteArray("GET / HTTP/1.1") << false;
    }
    void webSocketUpgradeHeads() {
        QFETCH(QByteArray, head);
        QFETCH(bool, upgrade);
        // Calls the function directly on the head; no connection is opened.
        QCOMPARE(isWebSocketUpgrade(head), upgrade);
    }

    void keptAliveConnections() {
        // More connections than the service has lanes, each kept alive over several requests, one of
        // them sending its first head in pieces: every request is answered on its own connection.
        const QUrl base(m_base);
        // One complete request carrying the anon key and the owner's token, sent unchanged on
        // every connection and in every round; the owner sees the one setup message.
        const QByteArray request = "GET /rest/v1/messages?select=content&content=eq.keep%20me HTTP/1.1\r\n"
                                   "Host: x\r\napikey: " +
                                   m_anon + "\r\nAuthorization: Bearer " + m_ownerToken + "\r\n\r\n";
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        // Twelve sockets, all connected before any request is written, so all are open at once.
        for (int i = 0; i < 12; ++i) {
            sockets.push_back(std::make_unique<QTcpSocket>());
            sockets.back()->connectToHost(base.host(), quint16(base.port()));
            QVERIFY(sockets.back()->waitForConnected(10000));
        }
        // The first 30 bytes end inside the query string and the rest follows 200 ms later, so the
        // service must hold a partial head on this connection while the others are served.
        sockets[0]->write(request.left(30));
        QVERIFY(sockets[0]->waitForBytesWritten(10000));
        QTest::qWait(200);
        sockets[0]->write(request.mid(30));
        for (std::size_t i = 1; i < sockets.size(); ++i)
            sockets[i]->write(request);
        // Three rounds read the sockets in a fixed order. Each must return its own 200 with
        // exactly one row before the next request is written on it, 36 requests in all, and
        // nothing more is sent after the third round.
        for (int round = 0; round < 3; ++round) {
            for (auto& socket : sockets) {
                const Reply reply = readResponse(*socket);
                QCOMPARE(reply.status, 200);
                QCOMPARE(QJsonDocument::fromJson(reply.body).array().size(), 1);
                if (round < 2)
                    socket->write(request);
            }
        }
        // The same read by someone outside the server: its statements may be reused, its rows are not.
        const Reply outside = send("GET", "/rest/v1/messages?select=content&content=eq.keep%20me", {},
                                   {bearer(m_outsiderToken)});
        QCOMPARE(outside.status, 200);
        QCOMPARE(outside.body, QByteArray("[]"));
    }

    // Each row writes its pieces to one connection, reads the statuses in order, and checks
    // whether the connection ends closed. health is a complete GET. rpc is an unfinished POST head
    // to a missing function (404) that each row completes with its own framing headers.
    void connectionFraming_data() {
        QTest::addColumn<QList<QByteArray>>("pieces"); // written one after another, a moment apart
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<bool>("closes");
        const QByteArray key = "apikey: " + env("TAVREL_TEST_ANON_KEY") + "\r\n";
        const QByteArray health = "GET /auth/v1/health HTTP/1.1\r\nHost: x\r\n" + key + "\r\n";
        const QByteArray rpc = "POST /rest/v1/rpc/nonexistent HTTP/1.1\r\nHost: x\r\n" + key +
                               "Content-Type: application/json\r\n";
        // Three requests in one write must get three answers on the same connection.
        QTest::newRow("pipelined") << QList<QByteArray>{health + health + health} << QList<int>{200, 200, 200}
                                   << false;
        // The cuts split the health head mid-line and put the start of the rpc head in the same
        // write as the end of health. The body {"a":1} is 7 bytes, split across two writes as {"a"
        // and :1}.
        QTest::newRow("head and body in pieces")
            << QList<QByteArray>{health.left(7), health.mid(7, 40), health.mid(47) + rpc.left(20),
                                 rpc.mid(20) + "Content-Length: 7\r\n\r\n{\"a\"", ":1}"}
            << QList<int>{200, 404} << false;
        // Connection: close on the first of two pipelined requests gives one answer, then a close.
        // The second request must not be answered, which the zero bytesAvailable check catches.
        QTest::newRow("asked to close") << QList<QByteArray>{QByteArray(health).replace("Host", "Connection: close\r\nHost") + health}
                                        << QList<int>{200} << true;
        // Replacing 1.1 with 1.0 turns the request line into HTTP/1.0. Without keep-alive that
        // connection closes after one answer; with it, a 1.1 request follows on the same
        // connection.
        QTest::newRow("HTTP/1.0") << QList<QByteArray>{QByteArray(health).replace("1.1", "1.0")} << QList<int>{200}
                                  << true;
        QTest::newRow("HTTP/1.0 kept alive")
            << QList<QByteArray>{QByteArray(health).replace("1.1", "1.0").replace("Host", "Connection: keep-alive\r\nHost"),
                                 health}
            << QList<int>{200, 200} << false;
        // Less usual requests go the HTTP server's way; the connection serves on all the same.
        QTest::newRow("chunked body, then more")
            << QList<QByteArray>{rpc + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", health + health}
            << QList<int>{404, 200, 200} << false;
        // The body {} is written after a pause rather than with the head. Only 404 and 200 are
        // listed, so any interim response read before the 404 would fail the first comparison.
        QTest::newRow("waits for 100 Continue")
            << QList<QByteArray>{rpc + "Expect: 100-continue\r\nContent-Length: 2\r\n\r\n", "{}", health}
            << QList<int>{404, 200} << false;
        // The X-Note value is continued on a following line that starts with a space.
        QTest::newRow("folded header, then more")
            << QList<QByteArray>{QByteArray(health).replace("Host: x", "Host: x\r\nX-Note: a\r\n b") + health}
            << QList<int>{200, 200} << false;
        // A 12000-byte header value makes a head longer than 12000 bytes. It is written in two
        // parts split at byte 9000, and the second part also carries another request.
        const QByteArray longHead = QByteArray(health).replace("Host: x", "Host: x\r\nX-Note: " + QByteArray(12000, 'n'));
        QTest::newRow("long head in pieces, then more")
            << QList<QByteArray>{longHead.left(9000), longHead.mid(9000) + health} << QList<int>{200, 200} << false;
        // A Content-Length of 900000000 must be answered 413 and the connection closed, with only
        // two body bytes ever sent.
        QTest::newRow("announced body too large")
            << QList<QByteArray>{rpc + "Content-Length: 900000000\r\n\r\n{}"} << QList<int>{413} << true;
    }

    void connectionFraming() {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(QList<int>, statuses);
        QFETCH(bool, closes);
        const QUrl base(m_base);
        QTcpSocket socket;
        socket.connectToHost(base.host(), quint16(base.port()));
        QVERIFY(socket.waitForConnected(10000));
        // A 50 ms pause after each piece lets the pieces arrive as separate reads.
        for (const QByteArray& piece : pieces) {
            socket.write(piece);
            QVERIFY(socket.waitForBytesWritten(10000));
            QTest::qWait(50);
        }
        // readResponse reads exactly one response per expected status; a missing response comes
        // back as status 0.
        for (const int status : statuses)
            QCOMPARE(readResponse(socket).status, status);
        // Nothing beyond the answers expected, and the connection open or closed as the client asked.
        const bool closed =
            socket.state() != QAbstractSocket::ConnectedState || socket.waitForDisconnected(closes ? 10000 : 300);
        QCOMPARE(socket.bytesAvailable(), 0);
        QCOMPARE(closed, closes);
    }

    void hungUpClients() {
        // Clients that hang up while their request is still being worked on (a password check takes a
        // while) must not take the service down.
        const QUrl base(m_base);
        // A wrong password for the real owner address, so every request reaches the password check
        // and none can succeed.
        const QByteArray body = "{\"email\":\"" + m_ownerEmail + "\",\"password\":\"not the password\"}";
        for (int i = 0; i < 20; ++i) {
            QTcpSocket socket;
            socket.connectToHost(base.host(), quint16(base.port()));
            QVERIFY(socket.waitForConnected(10000));
            socket.write("POST /auth/v1/token?grant_type=password HTTP/1.1\r\nHost: x\r\napikey: " + m_anon +
                         "\r\nContent-Type: application/json\r\nContent-Length: " +
                         QByteArray::number(body.size()) + "\r\n\r\n" + body);
            QVERIFY(socket.waitForBytesWritten(10000));
            // abort closes at once without reading any answer, so the service finds the client
            // gone while it is still working.
            socket.abort();
        }
        // Gives the aborted requests a second to finish on the service side before checking that
        // it still answers.
        QTest::qWait(1000);
        QCOMPARE(send("GET", "/auth/v1/health").status, 200);
    }

    // Declared last, and Qt Test runs slots in declaration order, so this runs after every other
    // slot. The digest must equal the one taken at setup.
    void leavesDataUntouched() { QCOMPARE(fingerprint(), m_fingerprint); }
};

// No GUI: QCoreApplication provides the event loop that the sockets, replies and timers need.
QTEST_GUILESS_MAIN(ServiceHttpTest)
#include "tst_service_http.moc"
