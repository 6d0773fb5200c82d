// Measures, against a running tavrel-service (see CMakeLists.txt for the command):
//  - with --limit, only the yardstick of LimitBench.h: reads of a 40-message page from a channel of
//    10 000 messages and one-message inserts, as a member, through the service and as the same SQL
//    straight through libpq, at 1 and 4 clients (--seconds S per slice, --rounds R, --explain FILE);
//  - realtime fan-out: one member inserts a message, N subscribers of the channel's live feed (each a
//    member with an account and socket of its own) receive it; median and 99th percentile of the time
//    from sending the insert to each arrival, for each N given (default 1 10 100);
//  - REST reads per second of one 40-message page with author and attachment embeds.
#include "LimitBench.h"
#include "PgConnection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrlQuery>
#include <QUuid>
#include <QWebSocket>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

QString g_base;
QByteArray g_anon;
QNetworkAccessManager* g_nam = nullptr;

struct Reply {
    int status = 0;
    QByteArray body;
};

Reply call(const QByteArray& method, const QString& path, const QByteArray& token,
           const QByteArray& body = {}, const QByteArray& prefer = {}) {
    QNetworkRequest request(QUrl(g_base + path));
    request.setRawHeader("apikey", g_anon);
    request.setRawHeader("Authorization", "Bearer " + token);
    if (!body.isEmpty())
        request.setRawHeader("Content-Type", "application/json");
    if (!prefer.isEmpty())
        request.setRawHeader("Prefer", prefer);
    QNetworkReply* reply = g_nam->sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    Reply r{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    reply->deleteLater();
    return r;
}

QByteArray json(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

struct Account {
    QByteArray token;
    QString id;
};

Account signUp(const QString& name) {
    const QString email = name + '-' + QUuid::createUuid().toString(QUuid::Id128).left(10) + "@example.com";
    const Reply r = call(
        "POST", "/auth/v1/signup", g_anon,
        json({{"email", email},
              {"password", "correct horse"},
              {"data",
               QJsonObject{{"display_name", name}, {"age_confirmed", "true"}, {"rules_accepted", "true"}}}}));
    const QJsonObject o = QJsonDocument::fromJson(r.body).object();
    if (r.status != 200)
        qFatal("sign-up failed: %s", r.body.constData());
    return {o.value("access_token").toString().toUtf8(), o.value("user").toObject().value("id").toString()};
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

class Subscriber {
public:
    Subscriber(const Account& account, const QString& channelId, int index) {
        const QString ws = QString(g_base).replace("http", "ws") +
                           "/realtime/v1/websocket?apikey=" + QString::fromLatin1(g_anon) + "&vsn=1.0.0";
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
            const QJsonObject frame = QJsonDocument::fromJson(text.toUtf8()).object();
            const QString event = frame.value("event").toString();
            if (event == "phx_reply" && frame.value("ref").toString() == "1")
                joined = frame.value("payload").toObject().value("status").toString() == "ok";
            else if (event == "postgres_changes")
                arrivals.append({frame.value("payload")
                                     .toObject()
                                     .value("data")
                                     .toObject()
                                     .value("record")
                                     .toObject()
                                     .value("content")
                                     .toString(),
                                 clock->nsecsElapsed()});
        });
        QObject::connect(&socket, &QWebSocket::connected, [this, account, channelId, index] {
            const QJsonObject join{
                {"topic", QStringLiteral("realtime:messages-%1-%2").arg(channelId).arg(index)},
                {"event", "phx_join"},
                {"ref", "1"},
                {"join_ref", "1"},
                {"payload",
                 QJsonObject{{"access_token", QString::fromLatin1(account.token)},
                             {"config", QJsonObject{{"postgres_changes",
                                                     QJsonArray{QJsonObject{
                                                         {"event", "*"},
                                                         {"schema", "public"},
                                                         {"table", "messages"},
                                                         {"filter", "channel_id=eq." + channelId}}}}}}}}};
            socket.sendTextMessage(QString::fromUtf8(json(join)));
        });
        socket.open(QUrl(ws));
    }
    QWebSocket socket;
    bool joined = false;
    QList<QPair<QString, qint64>> arrivals;
    static inline QElapsedTimer* clock = nullptr;
};

void waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
}

// A member reads a 40-message page (a quarter with a file) from a channel of 10 000 messages.
bool runLimitMode(tavrel::bench::LimitSetup setup, const Account& owner, const QString& serverId,
                  const QString& channelId, const QString& invite) {
    const Account member = signUp("reader");
    call("POST", "/rest/v1/rpc/join_server", member.token, json({{"invite", invite}}));
    setup.baseUrl = g_base;
    setup.anonKey = g_anon;
    setup.databaseUrl = qgetenv("TAVREL_TEST_DB_URL");
    setup.jwtSecret = qgetenv("TAVREL_TEST_JWT_SECRET");
    setup.token = member.token;
    {
        auto conn = tavrel::service::PgConnection::open(setup.databaseUrl);
        conn->exec("INSERT INTO public.messages (channel_id, author_id, content, created_at) "
                   "SELECT $1, $2, 'older ' || g, now() - interval '1 day' + g * interval '1 second' "
                   "FROM generate_series(1, 9960) AS g",
                   {channelId.toUtf8(), owner.id.toUtf8()});
        QJsonArray page;
        for (int i = 0; i < 40; ++i)
            page.append(QJsonObject{{"channel_id", channelId},
                                    {"author_id", owner.id},
                                    {"content", QStringLiteral("page %1").arg(i)}});
        const QJsonArray ids =
            QJsonDocument::fromJson(call("POST", "/rest/v1/messages?select=id", owner.token,
                                         QJsonDocument(page).toJson(QJsonDocument::Compact),
                                         "return=representation")
                                        .body)
                .array();
        QJsonArray files;
        for (int i = 0; i < ids.size(); i += 4)
            files.append(
                QJsonObject{{"message_id", ids[i].toObject().value("id")},
                            {"channel_id", channelId},
                            {"uploader_id", owner.id},
                            {"storage_path", QStringLiteral("%1/%2/%3/%4.png")
                                                 .arg(serverId, channelId, owner.id,
                                                      QUuid::createUuid().toString(QUuid::WithoutBraces))},
                            {"mime_type", "image/png"},
                            {"byte_size", 1234},
                            {"spoiler", false}});
        call("POST", "/rest/v1/message_attachments", owner.token,
             QJsonDocument(files).toJson(QJsonDocument::Compact));
        conn->exec("ANALYZE");
        std::printf(
            "channel of %s messages, read as a member\n",
            conn->exec("SELECT count(*) FROM public.messages WHERE channel_id = $1", {channelId.toUtf8()})
                .value(0, 0)
                .constData());
    }
    setup.readPath =
        "/rest/v1/messages?select=id,channel_id,author_id,content,created_at,edited_at,deleted_at,"
        "author:profiles!messages_author_id_fkey(id,display_name,avatar_url),"
        "attachments:message_attachments(id,storage_path,mime_type,byte_size,spoiler)"
        "&channel_id=eq." +
        channelId + "&deleted_at=is.null&order=created_at.desc&limit=40";
    setup.insertPath = "/rest/v1/messages";
    setup.insertBody = json({{"channel_id", channelId}, {"author_id", member.id}, {"content", "one more"}});
    return tavrel::bench::runLimitMode(setup);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    g_base = QString::fromUtf8(qgetenv("TAVREL_TEST_URL"));
    g_anon = qgetenv("TAVREL_TEST_ANON_KEY");
    if (g_base.isEmpty() || g_anon.isEmpty()) {
        std::fprintf(stderr, "run through tests/service/conformance/with-stack.sh\n");
        return 2;
    }
    QList<int> sizes;
    bool limitMode = false;
    tavrel::bench::LimitSetup limit;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--limit")
            limitMode = true;
        else if (args[i] == "--seconds" && i + 1 < args.size())
            limit.seconds = args[++i].toDouble();
        else if (args[i] == "--rounds" && i + 1 < args.size())
            limit.rounds = args[++i].toInt();
        else if (args[i] == "--explain" && i + 1 < args.size())
            limit.explainFile = args[++i];
        else
            sizes << args[i].toInt();
    }
    if (sizes.isEmpty())
        sizes = {1, 10, 100};
    const int rounds = 30;
    QNetworkAccessManager nam;
    g_nam = &nam;
    QElapsedTimer clock;
    clock.start();
    Subscriber::clock = &clock;

    const Account owner = signUp("poster");
    const QString serverId =
        QJsonDocument::fromJson(
            "[" +
            call("POST", "/rest/v1/rpc/create_server", owner.token, json({{"server_name", "Bench"}})).body +
            "]")
            .array()
            .first()
            .toString();
    const QString invite =
        QJsonDocument::fromJson(
            call("GET", "/rest/v1/servers?select=invite_code&id=eq." + serverId, owner.token).body)
            .array()
            .first()
            .toObject()
            .value("invite_code")
            .toString();
    const QString channelId =
        QJsonDocument::fromJson(
            call("GET", "/rest/v1/channels?select=id&server_id=eq." + serverId, owner.token).body)
            .array()
            .first()
            .toObject()
            .value("id")
            .toString();

    if (limitMode)
        return runLimitMode(limit, owner, serverId, channelId, invite) ? 0 : 1;

    std::printf("realtime fan-out (insert to arrival at each subscriber, %d inserts per size)\n", rounds);
    std::printf("%6s %12s %12s %12s\n", "N", "median ms", "p99 ms", "max ms");
    std::vector<Account> members;
    for (int n : sizes) {
        while (int(members.size()) < n) {
            Account a = signUp(QStringLiteral("listener%1").arg(members.size()));
            call("POST", "/rest/v1/rpc/join_server", a.token, json({{"invite", invite}}));
            members.push_back(a);
        }
        std::vector<std::unique_ptr<Subscriber>> subs;
        for (int i = 0; i < n; ++i)
            subs.push_back(std::make_unique<Subscriber>(members[size_t(i)], channelId, i));
        waitUntil(
            [&] { return std::all_of(subs.begin(), subs.end(), [](const auto& s) { return s->joined; }); },
            30000);
        std::vector<double> latencies;
        for (int round = 0; round < rounds; ++round) {
            const QString marker = QStringLiteral("bench %1 %2").arg(n).arg(round);
            const qint64 sent = clock.nsecsElapsed();
            call("POST", "/rest/v1/messages", owner.token,
                 json({{"channel_id", channelId}, {"author_id", owner.id}, {"content", marker}}));
            auto received = [&](const Subscriber& s) {
                return std::any_of(s.arrivals.begin(), s.arrivals.end(),
                                   [&](const auto& a) { return a.first == marker; });
            };
            waitUntil(
                [&] {
                    return std::all_of(subs.begin(), subs.end(), [&](const auto& s) { return received(*s); });
                },
                10000);
            for (const auto& s : subs)
                for (const auto& a : s->arrivals)
                    if (a.first == marker)
                        latencies.push_back(double(a.second - sent) / 1e6);
        }
        const size_t expected = size_t(n) * size_t(rounds);
        std::printf(
            "%6d %12.2f %12.2f %12.2f%s\n", n, percentile(latencies, 0.5), percentile(latencies, 0.99),
            percentile(latencies, 1.0),
            latencies.size() == expected
                ? ""
                : qPrintable(QStringLiteral("  (%1 of %2 arrived)").arg(latencies.size()).arg(expected)));
        std::fflush(stdout);
    }

    // A page of 40 messages, some with attachments, read as the client reads history.
    QJsonArray batch;
    for (int i = 0; i < 40; ++i)
        batch.append(QJsonObject{{"channel_id", channelId},
                                 {"author_id", owner.id},
                                 {"content", QStringLiteral("page %1").arg(i)}});
    const QJsonArray inserted =
        QJsonDocument::fromJson(call("POST", "/rest/v1/messages?select=id", owner.token,
                                     QJsonDocument(batch).toJson(QJsonDocument::Compact),
                                     "return=representation")
                                    .body)
            .array();
    QJsonArray files;
    for (int i = 0; i < inserted.size(); i += 4)
        files.append(
            QJsonObject{{"message_id", inserted[i].toObject().value("id")},
                        {"channel_id", channelId},
                        {"uploader_id", owner.id},
                        {"storage_path", QStringLiteral("%1/%2/%3/%4.png")
                                             .arg(serverId, channelId, owner.id,
                                                  QUuid::createUuid().toString(QUuid::WithoutBraces))},
                        {"mime_type", "image/png"},
                        {"byte_size", 1234},
                        {"spoiler", false}});
    call("POST", "/rest/v1/message_attachments", owner.token,
         QJsonDocument(files).toJson(QJsonDocument::Compact));
    const QString page =
        "/rest/v1/messages?select=id,channel_id,author_id,content,created_at,edited_at,deleted_at,"
        "author:profiles!messages_author_id_fkey(id,display_name,avatar_url),"
        "attachments:message_attachments(id,storage_path,mime_type,byte_size,spoiler)"
        "&channel_id=eq." +
        channelId + "&deleted_at=is.null&order=created_at.desc&limit=40";
    const int rows = QJsonDocument::fromJson(call("GET", page, owner.token).body).array().size();
    for (int concurrency : {1, 4}) {
        int done = 0, failed = 0, inFlight = 0;
        QElapsedTimer t;
        t.start();
        const qint64 durationMs = 5000;
        std::function<void()> issue = [&] {
            QNetworkRequest request(QUrl(g_base + page));
            request.setRawHeader("apikey", g_anon);
            request.setRawHeader("Authorization", "Bearer " + owner.token);
            QNetworkReply* reply = nam.get(request);
            ++inFlight;
            QObject::connect(reply, &QNetworkReply::finished, [&, reply] {
                --inFlight;
                (reply->error() == QNetworkReply::NoError ? done : failed)++;
                reply->deleteLater();
                if (t.elapsed() < durationMs)
                    issue();
            });
        };
        for (int i = 0; i < concurrency; ++i)
            issue();
        waitUntil([&] { return t.elapsed() >= durationMs && inFlight == 0; }, int(durationMs) + 30000);
        std::printf(
            "REST page of %d messages with embeds, %d request(s) in flight: %.0f reads/s (%d failed)\n", rows,
            concurrency, double(done) * 1000.0 / double(t.elapsed()), failed);
    }
    return 0;
}
