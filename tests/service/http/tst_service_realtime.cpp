// Access decisions of the realtime endpoint against a running tavrel-service (started by with-stack.sh):
// rooms that are already open lose a person who loses access, and row changes follow visibility as it
// changes between two inserts.
#include "Jwt.h"
#include "PgConnection.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUuid>
#include <QWebSocket>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tavrel::service;

namespace {

QByteArray env(const char* name) {
    const QByteArray value = qgetenv(name);
    if (value.isEmpty())
        qFatal("%s is not set: run this test through with-stack.sh", name);
    return value;
}

QByteArray json(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// One socket speaking the channel protocol, keeping every frame it receives.
class Client {
public:
    Client(const QString& base, const QByteArray& anon) {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
            frames << QJsonDocument::fromJson(text.toUtf8()).object();
        });
        QSignalSpy connected(&socket, &QWebSocket::connected);
        socket.open(QUrl(QString(base).replace("http", "ws") + "/realtime/v1/websocket?apikey=" + anon +
                         "&vsn=1.0.0"));
        if (!connected.wait(10000))
            qFatal("cannot open a realtime socket");
    }

    QString push(const QString& topic, const QString& event, const QJsonObject& payload,
                 const QString& joinRef = {}) {
        const QString ref = QString::number(++m_ref);
        QJsonObject frame{{"topic", topic}, {"event", event}, {"ref", ref}, {"payload", payload}};
        frame.insert("join_ref", joinRef.isEmpty() ? ref : joinRef);
        socket.sendTextMessage(QString::fromUtf8(json(frame)));
        return ref;
    }

    QJsonObject replyTo(const QString& ref) {
        QJsonObject found;
        QTest::qWaitFor(
            [&] {
                for (const auto& f : frames)
                    if (f.value("event") == "phx_reply" && f.value("ref") == ref) {
                        found = f.value("payload").toObject();
                        return true;
                    }
                return false;
            },
            10000);
        return found;
    }

    // Joins and gives the join ref, or an empty string when refused.
    QString join(const QString& topic, const QJsonObject& config, const QByteArray& token) {
        const QString ref = push(
            topic, "phx_join", QJsonObject{{"config", config}, {"access_token", QString::fromLatin1(token)}});
        return replyTo(ref).value("status") == "ok" ? ref : QString();
    }

    QList<QJsonObject> of(const QString& topic, const QString& event) const {
        QList<QJsonObject> out;
        for (const auto& f : frames)
            if (f.value("topic") == topic && f.value("event") == event)
                out << f;
        return out;
    }

    // The presence keys this socket knows in a room, from its state and diffs in order.
    QSet<QString> presenceKeys(const QString& topic) const {
        QSet<QString> keys;
        for (const auto& f : frames) {
            if (f.value("topic") != topic)
                continue;
            const QJsonObject p = f.value("payload").toObject();
            if (f.value("event") == "presence_state") {
                keys.clear();
                for (const QString& k : p.keys())
                    keys.insert(k);
            } else if (f.value("event") == "presence_diff") {
                for (const QString& k : p.value("joins").toObject().keys())
                    keys.insert(k);
                for (const QString& k : p.value("leaves").toObject().keys())
                    keys.remove(k);
            }
        }
        return keys;
    }

    QWebSocket socket;
    QList<QJsonObject> frames;

private:
    int m_ref = 0;
};

// A socket that speaks just enough of the protocol to join one room and then reads nothing more, with
// a receive buffer kept small so that what the service sends piles up on the service's side.
class StalledSocket {
public:
    StalledSocket(const QUrl& base, const QByteArray& anon, const QString& topic) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        const timeval wait{10, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(quint16(base.port()));
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
            qFatal("cannot connect the stalled socket");
        writeAll("GET /realtime/v1/websocket?apikey=" + anon +
                 "&vsn=1.0.0 HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        readUntil("\r\n\r\n");
        if (!m_read.startsWith("HTTP/1.1 101"))
            qFatal("no websocket handshake: %s", m_read.left(200).constData());
        sendText(json({{"topic", topic},
                       {"event", "phx_join"},
                       {"ref", "1"},
                       {"join_ref", "1"},
                       {"payload", QJsonObject{{"config", QJsonObject{}}}}}));
        readUntil("\"phx_reply\"");
        if (!m_read.contains("\"status\":\"ok\""))
            qFatal("the stalled socket could not join: %s", m_read.constData());
    }
    ~StalledSocket() { ::close(m_fd); }

    // Reads what has reached this socket until the service ends the connection: the bytes read, or -1
    // when the connection is still open after 20 s.
    qint64 drain() {
        char buffer[65536];
        qint64 total = 0;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 20000) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno == ECONNRESET))
                return total;
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return total;
            total += std::max<ssize_t>(n, 0);
        }
        return -1;
    }

private:
    void writeAll(const QByteArray& bytes) {
        for (qsizetype at = 0; at < bytes.size();) {
            const ssize_t n = ::send(m_fd, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
            if (n <= 0)
                qFatal("the stalled socket cannot send");
            at += n;
        }
    }
    void sendText(const QByteArray& text) {
        // A client's frames are masked; this one with a zero mask, which leaves the text as it is.
        QByteArray frame("\x81", 1);
        if (text.size() < 126) {
            frame += char(0x80 | text.size());
        } else {
            frame += char(0x80 | 126);
            frame += char(text.size() >> 8);
            frame += char(text.size() & 0xff);
        }
        frame += QByteArray(4, '\0') + text;
        writeAll(frame);
    }
    void readUntil(const QByteArray& marker) {
        char buffer[4096];
        while (!m_read.contains(marker)) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                qFatal("the stalled socket did not hear %s", marker.constData());
            m_read.append(buffer, n);
        }
    }

    int m_fd = -1;
    QByteArray m_read;
};

} // namespace

class ServiceRealtimeTest : public QObject {
    Q_OBJECT

private:
    struct Account {
        QByteArray token;
        QString id;
        QString email;
    };

    QString m_base;
    QByteArray m_anon, m_secret, m_dbUrl;
    QNetworkAccessManager m_nam;
    Account m_owner;
    QString m_serverId, m_invite;

    QPair<int, QByteArray> call(const QByteArray& method, const QString& path, const QByteArray& token,
                                const QByteArray& body = {}, const QByteArray& prefer = {}) {
        QNetworkRequest request(QUrl(m_base + path));
        request.setRawHeader("apikey", m_anon);
        request.setRawHeader("Authorization", "Bearer " + token);
        if (!body.isEmpty())
            request.setRawHeader("Content-Type", "application/json");
        if (!prefer.isEmpty())
            request.setRawHeader("Prefer", prefer);
        QNetworkReply* reply = m_nam.sendCustomRequest(request, method, body);
        QEventLoop loop;
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const QPair<int, QByteArray> r{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                                       reply->readAll()};
        reply->deleteLater();
        return r;
    }

    QJsonObject insert(const QString& table, const QByteArray& token, const QJsonObject& row) {
        const auto r = call("POST", "/rest/v1/" + table, token, json(row), "return=representation");
        if (r.first != 201)
            qFatal("insert into %s failed: %d %s", qPrintable(table), r.first, r.second.constData());
        return QJsonDocument::fromJson(r.second).array().first().toObject();
    }

    void rpc(const QString& name, const QByteArray& token, const QJsonObject& args) {
        const auto r = call("POST", "/rest/v1/rpc/" + name, token, json(args));
        if (r.first != 200 && r.first != 204)
            qFatal("%s failed: %s", qPrintable(name), r.second.constData());
    }

    Account signUp(const QString& name) {
        const QString email =
            name + '-' + QUuid::createUuid().toString(QUuid::Id128).left(8) + "@example.com";
        const auto r = call("POST", "/auth/v1/signup", m_anon,
                            json({{"email", email},
                                  {"password", "correct horse"},
                                  {"data", QJsonObject{{"display_name", name},
                                                       {"age_confirmed", "true"},
                                                       {"rules_accepted", "true"}}}}));
        if (r.first != 200)
            qFatal("sign-up failed: %s", r.second.constData());
        const QJsonObject o = QJsonDocument::fromJson(r.second).object();
        return {o.value("access_token").toString().toUtf8(),
                o.value("user").toObject().value("id").toString(), email};
    }

    Account newMember(const QString& name) {
        Account a = signUp(name);
        rpc("join_server", a.token, {{"invite", m_invite}});
        return a;
    }

    // A token for the same session, as a refresh would give it, signed with the service's secret.
    QByteArray freshToken(const QByteArray& token, int lifetimeSeconds = 3600) {
        QJsonObject claims =
            QJsonDocument::fromJson(
                QByteArray::fromBase64(token.split('.').value(1),
                                       QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))
                .object();
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        claims.insert("iat", double(now));
        claims.insert("exp", double(now + lifetimeSeconds));
        return Jwt::sign(claims, m_secret);
    }

    static QJsonObject signalFrame(int n) {
        return {{"type", "broadcast"}, {"event", "signal"}, {"payload", QJsonObject{{"n", n}}}};
    }
    static QList<int> heardSignals(const Client& client, const QString& topic) {
        QList<int> out;
        for (const auto& f : client.of(topic, "broadcast"))
            out << f.value("payload").toObject().value("payload").toObject().value("n").toInt();
        return out;
    }

    static QStringList heardContents(const Client& client, const QString& topic) {
        QStringList texts;
        for (const auto& f : client.of(topic, "postgres_changes"))
            texts << f.value("payload")
                         .toObject()
                         .value("data")
                         .toObject()
                         .value("record")
                         .toObject()
                         .value("content")
                         .toString();
        return texts;
    }
    // A new text channel of the test server, named after the prefix; gives its id.
    QString newTextChannel(const QString& prefix, int position) {
        return insert("channels", m_owner.token,
                      {{"server_id", m_serverId},
                       {"name", prefix + QUuid::createUuid().toString(QUuid::Id128).left(6)},
                       {"position", position},
                       {"created_by", m_owner.id}})
            .value("id")
            .toString();
    }

    void sql(const QByteArray& statements) {
        auto conn = PgConnection::open(m_dbUrl);
        conn->execScript(statements);
    }

private slots:
    void initTestCase() {
        m_base = QString::fromUtf8(env("TAVREL_TEST_URL"));
        m_anon = env("TAVREL_TEST_ANON_KEY");
        m_secret = env("TAVREL_TEST_JWT_SECRET");
        m_dbUrl = env("TAVREL_TEST_DB_URL");
        m_owner = signUp("owner");
        const auto server =
            call("POST", "/rest/v1/rpc/create_server", m_owner.token, json({{"server_name", "Rooms"}}));
        QCOMPARE(server.first, 200);
        m_serverId = QJsonDocument::fromJson("[" + server.second + "]").array().first().toString();
        m_invite =
            QJsonDocument::fromJson(
                call("GET", "/rest/v1/servers?select=invite_code&id=eq." + m_serverId, m_owner.token).second)
                .array()
                .first()
                .toObject()
                .value("invite_code")
                .toString();
        // The owner moderates the platform too, to ban accounts from it.
        sql("update public.profiles set is_platform_admin = true where id = '" + m_owner.id.toUtf8() + "'");
    }

    void lostAccessEndsOpenRooms_data() {
        QTest::addColumn<QString>("loss");
        QTest::addColumn<bool>("leavesRoster"); // a member still, the person keeps the roster
        QTest::newRow("server ban") << "server ban" << true;
        QTest::newRow("platform ban") << "platform ban" << true;
        QTest::newRow("removed role") << "removed role" << false;
    }
    void lostAccessEndsOpenRooms() {
        QFETCH(QString, loss);
        QFETCH(bool, leavesRoster);
        const Account member = newMember("member");
        const QJsonObject channel =
            insert("channels", m_owner.token,
                   {{"server_id", m_serverId},
                    {"name", "voice-" + QUuid::createUuid().toString(QUuid::Id128).left(6)},
                    {"position", 5},
                    {"kind", "voice"},
                    {"created_by", m_owner.id}});
        const QString channelId = channel.value("id").toString();
        QString roleId;
        if (loss == "removed role") {
            // The voice channel is for holders of one role, which the member holds.
            roleId =
                insert(
                    "server_roles", m_owner.token,
                    {{"server_id", m_serverId}, {"name", "Speakers"}, {"color", "#336699"}, {"position", 1}})
                    .value("id")
                    .toString();
            insert("member_roles", m_owner.token,
                   {{"server_id", m_serverId}, {"user_id", member.id}, {"role_id", roleId}});
            insert("channel_access", m_owner.token,
                   {{"channel_id", channelId}, {"role_id", roleId}, {"can_view", true}, {"can_send", true}});
        }

        const QString voice = "realtime:voice:" + channelId;
        const QString roster = "realtime:roster:" + m_serverId;
        Client owner(m_base, m_anon), person(m_base, m_anon);
        QVERIFY(
            !owner.join(voice, {{"private", true}, {"broadcast", QJsonObject{{"self", true}}}}, m_owner.token)
                 .isEmpty());
        const QString personVoice = person.join(voice, {{"private", true}}, member.token);
        QVERIFY(!personVoice.isEmpty());
        const QString ownerRoster = owner.join(
            roster, {{"private", true}, {"presence", QJsonObject{{"key", m_owner.id}}}}, m_owner.token);
        const QString personRoster = person.join(
            roster, {{"private", true}, {"presence", QJsonObject{{"key", member.id}}}}, member.token);
        QVERIFY(!ownerRoster.isEmpty() && !personRoster.isEmpty());
        owner.push(roster, "presence",
                   {{"type", "presence"}, {"event", "track"}, {"payload", QJsonObject{{"on", true}}}},
                   ownerRoster);
        person.push(roster, "presence",
                    {{"type", "presence"}, {"event", "track"}, {"payload", QJsonObject{{"on", true}}}},
                    personRoster);
        QTRY_VERIFY_WITH_TIMEOUT(owner.presenceKeys(roster).contains(member.id), 5000);
        // Signalling flows before the loss.
        owner.push(voice, "broadcast", signalFrame(1));
        QTRY_COMPARE_WITH_TIMEOUT(heardSignals(person, voice), QList<int>{1}, 5000);

        QElapsedTimer sinceLoss;
        if (loss == "server ban")
            rpc("ban_member", m_owner.token,
                {{"sid", m_serverId}, {"target", member.id}, {"note", "Spamming the rooms"}});
        else if (loss == "platform ban")
            rpc("platform_ban", m_owner.token, {{"target", member.id}, {"note", "Spamming the rooms"}});
        else
            QCOMPARE(call("DELETE", "/rest/v1/member_roles?user_id=eq." + member.id + "&role_id=eq." + roleId,
                          m_owner.token)
                         .first,
                     204);
        sinceLoss.start();

        // The room tells the person why and closes; the owner sees the roster entry leave.
        QTRY_VERIFY_WITH_TIMEOUT(!person.of(voice, "phx_close").isEmpty(), 1000);
        const auto system = person.of(voice, "system");
        QVERIFY(!system.isEmpty());
        QVERIFY(
            system.last().value("payload").toObject().value("message").toString().contains("Unauthorized"));
        if (leavesRoster) {
            QTRY_VERIFY_WITH_TIMEOUT(!owner.presenceKeys(roster).contains(member.id), 1000);
            QVERIFY(!person.of(roster, "phx_close").isEmpty());
        }
        QVERIFY2(sinceLoss.elapsed() < 1000, qPrintable(QString::number(sinceLoss.elapsed())));

        // Nothing the person sends reaches the room, and nothing more reaches the person: once the owner
        // hears its own next broadcast, the room has passed it to everyone in it.
        const QString refused = person.push(voice, "broadcast", signalFrame(2), personVoice);
        QCOMPARE(person.replyTo(refused).value("response").toObject().value("reason").toString(),
                 QStringLiteral("unmatched topic"));
        owner.push(voice, "broadcast", signalFrame(3));
        QTRY_COMPARE_WITH_TIMEOUT(heardSignals(owner, voice), (QList<int>{1, 3}), 5000);
        QCOMPARE(heardSignals(person, voice), QList<int>{1});
        if (!leavesRoster)
            QVERIFY(person.of(roster, "phx_close").isEmpty());
    }

    void tokenPushDecidesAgain() {
        // Access lost without a word to the service (its announcements switched off for the change):
        // the next token the client pushes is the occasion to decide again.
        const Account member = newMember("quiet");
        const QString roster = "realtime:roster:" + m_serverId;
        Client person(m_base, m_anon);
        const QString joinRef = person.join(roster, {{"private", true}}, member.token);
        QVERIFY(!joinRef.isEmpty());
        sql("begin; set local session_replication_role = replica; delete from public.server_members where "
            "server_id = '" +
            m_serverId.toUtf8() + "' and user_id = '" + member.id.toUtf8() + "'; commit;");
        QTest::qWait(300);
        QVERIFY(person.of(roster, "phx_close").isEmpty());
        person.push(roster, "access_token", {{"access_token", QString::fromLatin1(freshToken(member.token))}},
                    joinRef);
        QTRY_VERIFY_WITH_TIMEOUT(!person.of(roster, "phx_close").isEmpty(), 1000);
        QVERIFY(person.of(roster, "system")
                    .last()
                    .value("payload")
                    .toObject()
                    .value("message")
                    .toString()
                    .contains("Unauthorized"));
    }

    void expiryClosesOnlyChannelsStillOnTheToken() {
        // Two channels join with a token about to expire; one of them receives a fresh token in time.
        const Account member = newMember("expiring");
        // It lives a few seconds: long enough for both joins and the push on a loaded machine.
        const QByteArray shortLived = freshToken(member.token, 4);
        const QString stale = "realtime:stale-" + QUuid::createUuid().toString(QUuid::Id128).left(6);
        const QString renewed = "realtime:renewed-" + QUuid::createUuid().toString(QUuid::Id128).left(6);
        Client client(m_base, m_anon);
        QVERIFY(!client.join(stale, {}, shortLived).isEmpty());
        const QString renewedRef = client.join(renewed, {}, shortLived);
        QVERIFY(!renewedRef.isEmpty());
        client.push(renewed, "access_token",
                    {{"access_token", QString::fromLatin1(freshToken(member.token))}}, renewedRef);
        QTRY_VERIFY_WITH_TIMEOUT(!client.of(stale, "phx_close").isEmpty(), 8000);
        QVERIFY(client.of(stale, "system")
                    .last()
                    .value("payload")
                    .toObject()
                    .value("message")
                    .toString()
                    .startsWith("Token has expired"));
        // Both channels' entries fell due in the same second: the renewed one stays open.
        QTest::qWait(300);
        QVERIFY(client.of(renewed, "phx_close").isEmpty());
        QVERIFY(client.of(renewed, "system").isEmpty());
    }

    void aClientThatReadsNothingIsClosedAndTheRoomGoesOn() {
        // 24 MB of broadcasts into a room where one socket reads nothing: more than the service holds for
        // a socket plus what the kernel buffers. The service lets that socket go and drops what waited for
        // it, and the others of the room hear every broadcast.
        const QString topic = "realtime:flood-" + QUuid::createUuid().toString(QUuid::Id128).left(8);
        StalledSocket stalled(QUrl(m_base), m_anon, topic);
        Client sender(m_base, m_anon), listener(m_base, m_anon);
        QVERIFY(!sender.join(topic, {}, m_anon).isEmpty());
        QVERIFY(!listener.join(topic, {}, m_anon).isEmpty());
        const QString bulk(64 * 1024, 'x');
        const int count = 384;
        for (int n = 1; n <= count; ++n) {
            sender.push(topic, "broadcast",
                        {{"type", "broadcast"},
                         {"event", "bulk"},
                         {"payload", QJsonObject{{"n", n}, {"text", bulk}}}});
            if (n % 16 == 0)
                QVERIFY(QTest::qWaitFor([&] { return sender.socket.bytesToWrite() == 0; }, 10000));
        }
        QVERIFY(QTest::qWaitFor([&] { return listener.of(topic, "broadcast").size() == count; }, 30000));
        QTest::qWait(3000); // the service waits 2 s for a closing handshake before it gives up on one
        const qint64 received = stalled.drain();
        QVERIFY2(received >= 0, "the service kept the socket that read nothing");
        QVERIFY2(received < qint64(count) * 64 * 1024 / 2, qPrintable(QString::number(received)));
        QCOMPARE(listener.socket.state(), QAbstractSocket::ConnectedState);
        QVERIFY(listener.of(topic, "phx_error").isEmpty());
    }

    void aClientFloodingARoomBeingDecidedIsClosed() {
        // The room's decision waits on a lock the test holds; meanwhile one client sends frame after
        // frame to the room. Past the bound it is closed, saying why; a client that waits is served.
        const Account member = newMember("flooder");
        const QString room = "realtime:roster:" + m_serverId;
        const QJsonObject config{{"private", true}};
        Client flooding(m_base, m_anon), patient(m_base, m_anon);
        auto lock = PgConnection::open(m_dbUrl);
        lock->execScript("BEGIN; LOCK TABLE realtime.messages IN ACCESS EXCLUSIVE MODE");
        flooding.push(room, "phx_join",
                      {{"config", config}, {"access_token", QString::fromLatin1(member.token)}});
        const QString patientJoin = patient.push(
            room, "phx_join", {{"config", config}, {"access_token", QString::fromLatin1(member.token)}});
        patient.push(room, "broadcast",
                     {{"type", "broadcast"}, {"event", "signal"}, {"payload", QJsonObject{}}});
        QSignalSpy closed(&flooding.socket, &QWebSocket::disconnected);
        for (int i = 0; i < 5000 && closed.isEmpty(); ++i) {
            flooding.push(room, "broadcast", signalFrame(i));
            if (i % 500 == 0)
                QTest::qWait(10);
        }
        QVERIFY(closed.wait(10000) || !closed.isEmpty());
        QCOMPARE(flooding.socket.closeReason(),
                 QStringLiteral("Too many messages are waiting for this client; closing the connection"));
        lock->execScript("ROLLBACK");
        QCOMPARE(patient.replyTo(patientJoin).value("status").toString(), QStringLiteral("ok"));
        QCOMPARE(patient.socket.state(), QAbstractSocket::ConnectedState);
    }

    void changesBeyondTheBacklogErrTheirChannels() {
        // Run with a backlog of 2 deliveries (TAVREL_CHANGE_BACKLOG). The watcher's first decision waits on
        // a lock the test holds: two changes wait for it, the third errs the watcher's channel instead of
        // waiting. Joined again, the watcher hears new changes.
        if (qgetenv("TAVREL_CHANGE_BACKLOG") != "2")
            QSKIP("needs a service started with TAVREL_CHANGE_BACKLOG=2 (the service_realtime_backlog test)");
        const Account member = newMember("behind");
        const QString channelId = newTextChannel("busy-", 7);
        const QString topic = "realtime:busy-" + channelId;
        const QJsonObject config{
            {"postgres_changes", QJsonArray{QJsonObject{{"event", "INSERT"},
                                                        {"schema", "public"},
                                                        {"table", "messages"},
                                                        {"filter", "channel_id=eq." + channelId}}}}};
        Client watcher(m_base, m_anon);
        QVERIFY(!watcher.join(topic, config, member.token).isEmpty());
        auto write = PgConnection::open(m_dbUrl);
        write->execScript("SET statement_timeout = 10000");
        auto post = [&](const QString& text) {
            write->exec("INSERT INTO public.messages (channel_id, author_id, content) VALUES ($1, $2, $3)",
                        {channelId.toUtf8(), m_owner.id.toUtf8(), text.toUtf8()});
        };
        auto lock = PgConnection::open(m_dbUrl);
        lock->execScript("BEGIN; LOCK TABLE public.server_members IN ACCESS EXCLUSIVE MODE");
        for (const char* text : {"one", "two", "three"})
            post(QString::fromLatin1(text));
        QTRY_VERIFY_WITH_TIMEOUT(!watcher.of(topic, "phx_error").isEmpty(), 5000);
        const auto system = watcher.of(topic, "system");
        QVERIFY(!system.isEmpty());
        QCOMPARE(
            system.last().value("payload").toObject().value("message").toString(),
            QStringLiteral(
                "Changes arrive faster than they can be checked for this channel; join again to catch up"));
        lock->execScript("ROLLBACK");
        QTest::qWait(500);
        QVERIFY(watcher.of(topic, "postgres_changes").isEmpty()); // the ones that waited went to nobody
        QVERIFY(!watcher.join(topic, config, member.token).isEmpty());
        post("four");
        QTRY_COMPARE_WITH_TIMEOUT(watcher.of(topic, "postgres_changes").size(), 1, 5000);
        QCOMPARE(heardContents(watcher, topic), QStringList{"four"});
    }

    void changesAreHeardAgainOnceSomeoneWatches() {
        // Row changes are listened for only while a channel asks for them. A watcher that comes after a
        // while without any hears what is written from its join on, and nothing of what was written
        // before.
        const QString channelId = newTextChannel("quiet-", 7);
        const QString topic = "realtime:quiet-" + channelId;
        const QJsonArray bindings{QJsonObject{{"event", "INSERT"},
                                              {"schema", "public"},
                                              {"table", "messages"},
                                              {"filter", "channel_id=eq." + channelId}}};
        auto post = [&](const QString& text) {
            insert("messages", m_owner.token,
                   {{"channel_id", channelId}, {"author_id", m_owner.id}, {"content", text}});
        };
        auto heard = [&](const Client& client) { return heardContents(client, topic); };
        {
            Client first(m_base, m_anon);
            QVERIFY(!first.join(topic, {{"postgres_changes", bindings}}, m_owner.token).isEmpty());
            post("before");
            QTRY_COMPARE_WITH_TIMEOUT(heard(first), QStringList{"before"}, 5000);
        }
        QTest::qWait(2500); // past the sweeps that find nobody watching
        post("unwatched");
        Client second(m_base, m_anon);
        QVERIFY(!second.join(topic, {{"postgres_changes", bindings}}, m_owner.token).isEmpty());
        post("after");
        post("last");
        QTRY_COMPARE_WITH_TIMEOUT(heard(second), (QStringList{"after", "last"}), 5000);
    }

    void visibilityChangesBetweenInserts() {
        // A watcher of a channel's messages hears the first insert, not the second (the channel is closed
        // to it in between), and the third again (it got the role that opens it).
        const Account member = newMember("watcher");
        const QString channelId = newTextChannel("text-", 6);
        const QString roleId =
            insert("server_roles", m_owner.token,
                   {{"server_id", m_serverId}, {"name", "Readers"}, {"color", "#996633"}, {"position", 2}})
                .value("id")
                .toString();
        const QString topic = "realtime:messages-" + channelId;
        const QJsonArray bindings{QJsonObject{{"event", "*"},
                                              {"schema", "public"},
                                              {"table", "messages"},
                                              {"filter", "channel_id=eq." + channelId}}};
        // The owner watches too: once the owner has heard an insert, the service has decided it for both.
        Client watcher(m_base, m_anon), owner(m_base, m_anon);
        QVERIFY(!watcher.join(topic, {{"postgres_changes", bindings}}, member.token).isEmpty());
        QVERIFY(!owner.join(topic, {{"postgres_changes", bindings}}, m_owner.token).isEmpty());
        auto heard = [&](const Client& client) { return heardContents(client, topic); };
        auto post = [&](const QString& text) {
            insert("messages", m_owner.token,
                   {{"channel_id", channelId}, {"author_id", m_owner.id}, {"content", text}});
            QTRY_VERIFY_WITH_TIMEOUT(heard(owner).contains(text), 5000);
        };
        post("first");
        QTRY_COMPARE_WITH_TIMEOUT(heard(watcher), QStringList{"first"}, 5000);
        insert("channel_access", m_owner.token,
               {{"channel_id", channelId}, {"role_id", roleId}, {"can_view", true}, {"can_send", true}});
        post("second");
        insert("member_roles", m_owner.token,
               {{"server_id", m_serverId}, {"user_id", member.id}, {"role_id", roleId}});
        post("third");
        // Changes reach a watcher in commit order: had the second come, it would be here before the third.
        QTRY_COMPARE_WITH_TIMEOUT(heard(watcher).size(), 2, 5000);
        QCOMPARE(heard(watcher), (QStringList{"first", "third"}));
    }
};

QTEST_GUILESS_MAIN(ServiceRealtimeTest)
#include "tst_service_realtime.moc"
