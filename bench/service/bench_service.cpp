// Measures a running tavrel-service (see CMakeLists.txt for the commands).
//
// bench_service [N...] [--broadcast M...]
//  - realtime row-change fan-out: one member inserts a message, N subscribers of the channel's live feed
//    (each a member with an account and socket of its own) receive it; median and 99th percentile of
//    the time from sending the insert to each arrival, for each N given (default 1 10 100);
//  - realtime broadcast fan-out: one member broadcasts in the channel's private voice room, M sockets
//    of members receive it (default 200);
//  - REST reads per second of one 40-message page with author and attachment embeds.
//
// bench_service --soak N [--accounts A] [--watchers W] [--workers P] [--idle-seconds S]
//    N sockets (A accounts, default 40) each join the server's private roster room with presence and
//    subscribe to one channel's messages, from P client processes (default 4); then idle service CPU
//    with heartbeats only, RSS per connection, fan-out to all N, the memory given back after every
//    client is killed, and a channel with W distinct watchers (default 1000) taking 5 messages a second.
//
// bench_service --uploads N [--mb M] [--multipart]
//    service memory around N uploads of M MB (default 5 of 50) into the media bucket, one after another,
//    as the app sends them (the bytes as the body) or as a form (--multipart): resident memory before,
//    the peak (VmHWM), after each upload, and 5 s after the last.
//
// bench_service --limit [--seconds S] [--rounds R] [--explain FILE] [--only read|insert]
//    only the yardstick of LimitBench.h: reads of a 40-message page from a channel of 10 000 messages and
//    one-message inserts, as a member, through the service and as the same SQL straight through libpq,
//    at 1 and 4 clients (S seconds per slice, R rounds). First the page query's database time, from
//    EXPLAIN ANALYZE of the statement alone (planned for its values) and of its prepared form as the
//    service runs it; --explain writes the plan with buffers to FILE. To compare a database without a
//    later update, run it under with-stack.sh with TAVREL_STACK_UNTIL=VERSION.
#include "EpollEventDispatcher.h"
#include "Jwt.h"
#include "LimitBench.h"
#include "PgConnection.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <QWebSocket>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <csignal>
#include <ctime>
#include <sys/prctl.h>
#include <unistd.h>

using namespace tavrel::service;

namespace {

// Set once in main from the environment; g_nam is left null in the soak worker processes, which
// never send REST calls.
QString g_base;
QByteArray g_anon;
QNetworkAccessManager* g_nam = nullptr;

// One clock for every process of a run.
qint64 monoNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds and nanoseconds folded into one integer, e.g. 3 s and 5 ns give 3000000005.
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Reply {
    int status = 0;
    QByteArray body;
};

// Blocks on a local event loop until the reply finishes or 60 s pass, so other queued events, such
// as socket traffic, keep being handled meanwhile.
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
    // A request the service does not answer is reported instead of holding the run up for good.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    if (!reply->isFinished()) {
        std::fprintf(stderr, "%s %s: no answer in 60 s\n", method.constData(), qPrintable(path));
        reply->abort();
    }
    // A reply that never got an HTTP status gives status 0.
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

// A random 10-character suffix keeps the email unique across runs; any status other than 200 ends
// the program through qFatal.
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

// Takes the vector by value, so callers' vectors keep their order; the rank rounding matches the
// one in LimitBench.cpp.
double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

// Handles events in waits of at most 20 ms until done holds or the timeout passes; it does not say
// which, so callers check their own condition afterwards.
void waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
}

// Unlike a sleep, keeps the event loop running, so sockets and replies progress during the pause.
void pause(int ms) {
    waitUntil([] { return false; }, ms);
}

QString realtimeUrl() {
    // Every "http" in the base is replaced, turning http into ws and https into wss.
    return QString(g_base).replace("http", "ws") +
           "/realtime/v1/websocket?apikey=" + QString::fromLatin1(g_anon) + "&vsn=1.0.0";
}

// ref and join_ref are the same, so the server's reply to the join carries the ref that Subscriber
// and SoakWorker compare with.
QJsonObject joinFrame(const QString& topic, const QString& ref, const QByteArray& token,
                      const QJsonObject& config) {
    return {{"topic", topic},
            {"event", "phx_join"},
            {"ref", ref},
            {"join_ref", ref},
            {"payload", QJsonObject{{"access_token", QString::fromLatin1(token)}, {"config", config}}}};
}

// Every row-change event of public.messages, filtered to the one channel.
QJsonObject messagesConfig(const QString& channelId) {
    return {{"postgres_changes", QJsonArray{QJsonObject{{"event", "*"},
                                                        {"schema", "public"},
                                                        {"table", "messages"},
                                                        {"filter", "channel_id=eq." + channelId}}}}};
}

// A socket of the fan-out benchmarks: joins one topic and notes when each marked message arrives.
class Subscriber {
public:
    Subscriber(const QByteArray& token, const QString& topic, const QJsonObject& config) {
        // Handlers are connected before the socket is opened, so no frame can arrive unhandled;
        // each arrival is timestamped on receipt here, so event-loop delays in this process count
        // as latency.
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
            const QJsonObject frame = QJsonDocument::fromJson(text.toUtf8()).object();
            const QString event = frame.value("event").toString();
            const QJsonObject payload = frame.value("payload").toObject();
            // Only the reply with ref "1", the join, decides joined; a refusal leaves it false.
            if (event == "phx_reply" && frame.value("ref").toString() == "1")
                joined = payload.value("status").toString() == "ok";
            else if (event == "postgres_changes")
                arrivals.append(
                    {payload.value("data").toObject().value("record").toObject().value("content").toString(),
                     monoNs()});
            else if (event == "broadcast")
                arrivals.append({payload.value("payload").toObject().value("marker").toString(), monoNs()});
        });
        QObject::connect(&socket, &QWebSocket::connected, [this, token, topic, config] {
            socket.sendTextMessage(QString::fromUtf8(json(joinFrame(topic, "1", token, config))));
        });
        socket.open(QUrl(realtimeUrl()));
    }
    QWebSocket socket;
    bool joined = false;
    QList<QPair<QString, qint64>> arrivals;
};

// expected grows by the number of subscribers per round, while ms holds one value per matching
// arrival.
struct Latencies {
    std::vector<double> ms;
    size_t expected = 0;
    void add(const std::vector<std::unique_ptr<Subscriber>>& subs, const QString& marker, qint64 sent) {
        expected += subs.size();
        for (const auto& s : subs)
            for (const auto& a : s->arrivals)
                if (a.first == marker)
                    ms.push_back(double(a.second - sent) / 1e6);
    }
    // Prints median, p99 and maximum of the later rounds, then the maximum of the first round;
    // with 30 later rounds and 10 subscribers, 310 arrivals are expected in all, and a shortfall
    // is shown as "(n of 310 arrived)".
    void print(int n, const Latencies& first) const {
        const size_t arrived = ms.size() + first.ms.size(), all = expected + first.expected;
        std::printf(
            "%6d %12.2f %12.2f %12.2f %14.2f%s\n", n, percentile(ms, 0.5), percentile(ms, 0.99),
            percentile(ms, 1.0), percentile(first.ms, 1.0),
            arrived == all ? "" : qPrintable(QStringLiteral("  (%1 of %2 arrived)").arg(arrived).arg(all)));
        std::fflush(stdout);
    }
};

bool allReceived(const std::vector<std::unique_ptr<Subscriber>>& subs, const QString& marker) {
    return std::all_of(subs.begin(), subs.end(), [&](const auto& s) {
        return std::any_of(s->arrivals.begin(), s->arrivals.end(),
                           [&](const auto& a) { return a.first == marker; });
    });
}

struct Bench {
    Account owner;
    QString serverId, invite, channelId;
};

// create_server answers with a bare JSON string, so it is wrapped in brackets to parse as a
// one-element array; the channel is the first one listed for the new server.
Bench makeServer() {
    Bench b;
    b.owner = signUp("poster");
    b.serverId =
        QJsonDocument::fromJson(
            "[" +
            call("POST", "/rest/v1/rpc/create_server", b.owner.token, json({{"server_name", "Bench"}})).body +
            "]")
            .array()
            .first()
            .toString();
    b.invite = QJsonDocument::fromJson(
                   call("GET", "/rest/v1/servers?select=invite_code&id=eq." + b.serverId, b.owner.token).body)
                   .array()
                   .first()
                   .toObject()
                   .value("invite_code")
                   .toString();
    b.channelId =
        QJsonDocument::fromJson(
            call("GET", "/rest/v1/channels?select=id&server_id=eq." + b.serverId, b.owner.token).body)
            .array()
            .first()
            .toObject()
            .value("id")
            .toString();
    return b;
}

// Posts a page of 40 messages, a quarter of them with a file.
void seedPage(const Bench& b) {
    // One POST inserts all 40; return=representation with select=id gives back their ids for the
    // attachments.
    QJsonArray batch;
    for (int i = 0; i < 40; ++i)
        batch.append(QJsonObject{{"channel_id", b.channelId},
                                 {"author_id", b.owner.id},
                                 {"content", QStringLiteral("page %1").arg(i)}});
    const QJsonArray inserted =
        QJsonDocument::fromJson(call("POST", "/rest/v1/messages?select=id", b.owner.token,
                                     QJsonDocument(batch).toJson(QJsonDocument::Compact),
                                     "return=representation")
                                    .body)
            .array();
    QJsonArray files;
    // Every fourth message, at indexes 0, 4 up to 36, gets one attachment row: 10 of 40.
    for (int i = 0; i < inserted.size(); i += 4)
        files.append(
            QJsonObject{{"message_id", inserted[i].toObject().value("id")},
                        {"channel_id", b.channelId},
                        {"uploader_id", b.owner.id},
                        {"storage_path", QStringLiteral("%1/%2/%3/%4.png")
                                             .arg(b.serverId, b.channelId, b.owner.id,
                                                  QUuid::createUuid().toString(QUuid::WithoutBraces))},
                        {"mime_type", "image/png"},
                        {"byte_size", 1234},
                        {"spoiler", false}});
    call("POST", "/rest/v1/message_attachments", b.owner.token,
         QJsonDocument(files).toJson(QJsonDocument::Compact));
}

// The newest page of the channel with author and attachment embeds, as the client reads history.
QString pagePath(const Bench& b) {
    return "/rest/v1/messages?select=id,channel_id,author_id,content,created_at,edited_at,deleted_at,"
           "author:profiles!messages_author_id_fkey(id,display_name,avatar_url),"
           "attachments:message_attachments(id,storage_path,mime_type,byte_size,spoiler)"
           "&channel_id=eq." +
           b.channelId + "&deleted_at=is.null&order=created_at.desc&limit=40";
}

void postMessage(const Bench& b, const QString& channelId, const QString& text) {
    call("POST", "/rest/v1/messages", b.owner.token,
         json({{"channel_id", channelId}, {"author_id", b.owner.id}, {"content", text}}));
}

int runFanOut(const QList<int>& sizes, const QList<int>& broadcastSizes) {
    const int rounds = 30;
    const Bench b = makeServer();
    std::vector<Account> members;
    // Members are created only as needed and kept, so a later, larger size reuses earlier
    // accounts; each joins the server by its invite code.
    auto ensureMembers = [&](int n) {
        while (int(members.size()) < n) {
            Account a = signUp(QStringLiteral("listener%1").arg(members.size()));
            call("POST", "/rest/v1/rpc/join_server", a.token, json({{"invite", b.invite}}));
            members.push_back(a);
        }
    };

    std::printf(
        "realtime fan-out (insert to arrival at each subscriber, %d inserts per size after a first)\n",
        rounds);
    std::printf("%6s %12s %12s %12s %14s\n", "N", "median ms", "p99 ms", "max ms", "first max ms");
    for (int n : sizes) {
        ensureMembers(n);
        std::vector<std::unique_ptr<Subscriber>> subs;
        // Each subscriber joins a topic name of its own with the same channel filter.
        for (int i = 0; i < n; ++i)
            subs.push_back(std::make_unique<Subscriber>(
                members[size_t(i)].token, QStringLiteral("realtime:messages-%1-%2").arg(b.channelId).arg(i),
                messagesConfig(b.channelId)));
        // After 30 s the rounds run even if some never joined; their missing arrivals show in the
        // printed count.
        waitUntil(
            [&] { return std::all_of(subs.begin(), subs.end(), [](const auto& s) { return s->joined; }); },
            30000);
        // Round 0 is the first change the subscribers see: the service decides their visibility then, and
        // keeps the decisions for the rounds after it. It is shown on its own.
        Latencies first, latencies;
        for (int round = 0; round <= rounds; ++round) {
            const QString marker = QStringLiteral("bench %1 %2").arg(n).arg(round);
            // Taken before the REST call, so the latency includes the insert's own round trip.
            const qint64 sent = monoNs();
            postMessage(b, b.channelId, marker);
            // Each round waits at most 10 s for every subscriber.
            waitUntil([&] { return allReceived(subs, marker); }, 10000);
            (round == 0 ? first : latencies).add(subs, marker, sent);
        }
        latencies.print(n, first);
    }

    // Voice signalling: one member broadcasts in the channel's private room, every other socket hears it.
    std::printf("realtime broadcast fan-out (send to arrival at each socket of a private room, %d sends per "
                "size after a first)\n",
                rounds);
    std::printf("%6s %12s %12s %12s %14s\n", "M", "median ms", "p99 ms", "max ms", "first max ms");
    const QString room = "realtime:voice:" + b.channelId;
    // A private room, with self false so the sender is not sent its own broadcasts.
    const QJsonObject roomConfig{{"private", true}, {"broadcast", QJsonObject{{"self", false}}}};
    for (int m : broadcastSizes) {
        // At most 100 accounts; larger rooms reuse them, e.g. 200 sockets give two to each of 100
        // accounts.
        ensureMembers(std::min(m, 100));
        std::vector<std::unique_ptr<Subscriber>> subs;
        for (int i = 0; i < m; ++i)
            subs.push_back(
                std::make_unique<Subscriber>(members[size_t(i) % members.size()].token, room, roomConfig));
        Subscriber sender(b.owner.token, room, roomConfig);
        waitUntil(
            [&] {
                return sender.joined &&
                       std::all_of(subs.begin(), subs.end(), [](const auto& s) { return s->joined; });
            },
            30000);
        Latencies first, latencies;
        for (int round = 0; round <= rounds; ++round) {
            const QString marker = QStringLiteral("signal %1 %2").arg(m).arg(round);
            // Refs count from 2 because 1 is the join; the 600-character sdp gives the frame a
            // payload size of its own.
            const QJsonObject frame{
                {"topic", room},
                {"event", "broadcast"},
                {"ref", QString::number(round + 2)},
                {"join_ref", "1"},
                {"payload",
                 QJsonObject{{"type", "broadcast"},
                             {"event", "signal"},
                             {"payload", QJsonObject{{"marker", marker}, {"sdp", QString(600, 'x')}}}}}};
            const qint64 sent = monoNs();
            sender.socket.sendTextMessage(QString::fromUtf8(json(frame)));
            waitUntil([&] { return allReceived(subs, marker); }, 10000);
            (round == 0 ? first : latencies).add(subs, marker, sent);
        }
        latencies.print(m, first);
    }

    // A page of 40 messages, some with attachments, read as the client reads history.
    seedPage(b);
    const QString page = pagePath(b);
    // The page size printed is what one read actually returns.
    const int rows = QJsonDocument::fromJson(call("GET", page, b.owner.token).body).array().size();
    for (int concurrency : {1, 4}) {
        int done = 0, failed = 0, inFlight = 0;
        QElapsedTimer t;
        t.start();
        const qint64 durationMs = 5000;
        // Each finished reply starts the next one until the 5 s are over, keeping concurrency
        // requests in flight throughout.
        std::function<void()> issue = [&] {
            QNetworkRequest request(QUrl(g_base + page));
            request.setRawHeader("apikey", g_anon);
            request.setRawHeader("Authorization", "Bearer " + b.owner.token);
            QNetworkReply* reply = g_nam->get(request);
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
        // Waits for the last requests after the 5 s too; the rate divides by the elapsed time at
        // print, which includes that tail.
        waitUntil([&] { return t.elapsed() >= durationMs && inFlight == 0; }, int(durationMs) + 30000);
        std::printf(
            "REST page of %d messages with embeds, %d request(s) in flight: %.0f reads/s (%d failed)\n", rows,
            concurrency, double(done) * 1000.0 / double(t.elapsed()), failed);
    }
    return 0;
}

// ---- soak -------------------------------------------------------------------------------------------

// The service's process, found by the port it listens on (several stacks may run on one machine).
qint64 servicePid() {
    // Reads the IPv4 table only: field 1 is the local address as hex ip:port, field 3 the state
    // where 0A means listening, and field 9 the socket's inode.
    const int port = QUrl(g_base).port();
    QFile tcp("/proc/net/tcp");
    if (!tcp.open(QIODevice::ReadOnly))
        return -1;
    QByteArray inode;
    for (const QByteArray& line : tcp.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() > 9 && f[3] == "0A" && f[1].split(':').value(1).toInt(nullptr, 16) == port)
            inode = f[9];
    }
    if (inode.isEmpty())
        return -1;
    const QByteArray target = "socket:[" + inode + "]";
    // Looks for the process holding a descriptor linked to that inode; process directories whose
    // descriptors cannot be read are skipped, and -1 means none was found.
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        bool numeric = false;
        pid.toLongLong(&numeric);
        if (!numeric)
            continue;
        const QDir fds("/proc/" + pid + "/fd");
        for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
            char link[64] = {};
            // readlink does not terminate the string, so only the n bytes returned are compared.
            const ssize_t n = ::readlink(qPrintable(fds.filePath(fd)), link, sizeof link - 1);
            if (n > 0 && QByteArray(link, int(n)) == target)
                return pid.toLongLong();
        }
    }
    return -1;
}

struct ProcessUsage {
    double cpuSeconds = 0;
    double rssMb = 0;
    double anonMb = 0; // of rssMb: the heap and stacks, not the pages of the program and its libraries
};

// Fields stay 0 when a file cannot be read; status values are in kB, so dividing by 1024 gives MB.
ProcessUsage usage(qint64 pid) {
    ProcessUsage u;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // Fields 14 and 15 of the whole line (utime, stime) are 12 and 13 after the command name.
        u.cpuSeconds =
            double(f.value(11).toLongLong() + f.value(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
    }
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                u.rssMb = line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
            else if (line.startsWith("RssAnon:"))
                u.anonMb = line.mid(8).trimmed().split(' ').first().toDouble() / 1024.0;
    return u;
}

// A client process holding some of the soak's sockets. Each line of its plan is one socket:
// "token roster-topic presence-key messages-topic channel-id"; an empty roster topic means the socket
// only watches messages. A socket whose joins fail (the handshake, a refused join, or the socket
// closed before it was ready, as a client starved of CPU closes it when a large frame arrives too
// slowly) tries again on a new socket, a little later each time, up to kAttempts times; every failed
// attempt is counted and the first few say why. It prints "READY <ns> <failed> <retried>" once every
// socket has joined (and, with a roster, has its presence state) or given up, and
// "A <content> <ns>" for each message that arrives.
class SoakWorker : public QObject {
public:
    // Each plan line is split into its five fields by spaces; the first sockets are opened at once
    // by the first tick, the rest by later ticks.
    explicit SoakWorker(const QString& planFile) {
        QFile file(planFile);
        if (!file.open(QIODevice::ReadOnly))
            qFatal("cannot read %s", qPrintable(planFile));
        for (const QByteArray& line : file.readAll().split('\n'))
            if (!line.isEmpty())
                m_plan.append(line.split(' '));
        m_sockets.resize(m_plan.size());
        m_state.resize(m_plan.size());
        m_tick.setInterval(100);
        QObject::connect(&m_tick, &QTimer::timeout, this, [this] { tick(); });
        m_tick.start();
        m_started.start();
        tick();
    }

    static constexpr int kAttempts = 6;

private:
    struct State {
        bool connected = false, rosterJoined = false, rosterState = false, messagesJoined = false,
             counted = false, failed = false;
        // Heartbeat refs start after 10, so they never equal the join refs 1 and 2 or the presence
        // track's 3.
        int ref = 10;
        int attempts = 0;
    };

    // Each attempt clears the join flags and counts toward the attempt limit; the handlers capture
    // only the index, so they always act on whatever socket m_sockets[i] currently holds.
    void open(int i) {
        auto socket = std::make_unique<QWebSocket>();
        QWebSocket* s = socket.get();
        State& st = m_state[i];
        st.connected = st.rosterJoined = st.rosterState = st.messagesJoined = false;
        ++st.attempts;
        QObject::connect(s, &QWebSocket::connected, this, [this, i] {
            m_state[i].connected = true;
            // m_connecting counts opened sockets whose handshake is not over; it falls either here
            // or when the socket closes before connecting.
            --m_connecting;
            joinAll(i);
        });
        QObject::connect(s, &QWebSocket::textMessageReceived, this,
                         [this, i](const QString& text) { onText(i, text); });
        QObject::connect(s, &QWebSocket::disconnected, this, [this, i] {
            const QWebSocket* s = m_sockets[i].get();
            const State& st = m_state[i];
            if (!st.connected) {
                --m_connecting;
                retry(i, QStringLiteral("handshake failed: %1").arg(s->errorString()));
            } else if (!st.counted) {
                retry(i, QStringLiteral("closed before it was ready: code %1, reason \"%2\", error \"%3\"")
                             .arg(int(s->closeCode()))
                             .arg(s->closeReason(), s->errorString()));
            } else if (++m_closed <= 3) {
                // A socket that was ready: what it misses shows in the deliveries. The first few say why.
                std::fprintf(stderr, "soak: socket closed: code %d, reason \"%s\", error \"%s\"\n",
                             int(s->closeCode()), qPrintable(s->closeReason()), qPrintable(s->errorString()));
            }
        });
        s->open(QUrl(realtimeUrl()));
        m_sockets[i] = std::move(socket);
        ++m_connecting;
    }

    // This attempt of socket i failed: its socket goes, and it tries again later unless it has used
    // all its attempts.
    void retry(int i, const QString& why) {
        State& st = m_state[i];
        // Ignored once the socket has given up or is ready, so late signals never start another
        // attempt.
        if (st.failed || st.counted)
            return;
        // Released and disconnected from this object first, so aborting it cannot call the
        // disconnected handler again; deleteLater because this may run inside one of the socket's
        // own signals.
        if (QWebSocket* s = m_sockets[i].release()) {
            s->disconnect(this);
            if (s->state() != QAbstractSocket::UnconnectedState)
                s->abort();
            s->deleteLater();
        }
        ++m_retried;
        if (m_retried <= 5)
            std::fprintf(stderr, "soak: socket %d, attempt %d of %d: %s\n", i, st.attempts, kAttempts,
                         qPrintable(why));
        if (st.attempts >= kAttempts) {
            st.failed = true;
            ++m_failed;
            std::fprintf(stderr, "soak: socket %d FAILED to join after %d attempts; the last: %s\n", i,
                         st.attempts, qPrintable(why));
            checkDone();
            return;
        }
        // Later each time: a loaded machine gets room to catch up.
        QTimer::singleShot(500 * st.attempts, this, [this, i] { m_retry.append(i); });
    }

    void send(int i, const QJsonObject& frame) {
        m_sockets[i]->sendTextMessage(QString::fromUtf8(json(frame)));
    }

    // A roster field of "-" or empty means no roster, so its flags are set at once; the presence
    // key is the plan's third field, the account id.
    void joinAll(int i) {
        const QList<QByteArray>& p = m_plan[i];
        if (!p[1].isEmpty() && p[1] != "-")
            send(i,
                 joinFrame(QString::fromUtf8(p[1]), "1", p[0],
                           {{"private", true}, {"presence", QJsonObject{{"key", QString::fromUtf8(p[2])}}}}));
        else
            m_state[i].rosterJoined = m_state[i].rosterState = true;
        send(i, joinFrame(QString::fromUtf8(p[3]), "2", p[0], messagesConfig(QString::fromUtf8(p[4]))));
    }

    void onText(int i, const QString& text) {
        State& st = m_state[i];
        // Presence frames are only counted: at thousands of members they are most of the traffic.
        if (text.contains(QLatin1String("\"event\":\"presence_"))) {
            if (text.contains(QLatin1String("\"event\":\"presence_state\"")))
                st.rosterState = true;
            checkReady(i);
            return;
        }
        const QJsonObject frame = QJsonDocument::fromJson(text.toUtf8()).object();
        const QString event = frame.value("event").toString();
        if (event == "postgres_changes") {
            const QString content = frame.value("payload")
                                        .toObject()
                                        .value("data")
                                        .toObject()
                                        .value("record")
                                        .toObject()
                                        .value("content")
                                        .toString();
            m_out += "A " + content.toUtf8() + ' ' + QByteArray::number(monoNs()) + '\n';
            return;
        }
        if (event != "phx_reply")
            return;
        const QString ref = frame.value("ref").toString();
        const bool ok = frame.value("payload").toObject().value("status").toString() == "ok";
        if (ref == "1" && ok) {
            st.rosterJoined = true;
            // Once the roster join succeeds, the socket tracks its presence with ref 3; online_at
            // is monotonic milliseconds.
            send(i, {{"topic", QString::fromUtf8(m_plan[i][1])},
                     {"event", "presence"},
                     {"ref", "3"},
                     {"join_ref", "1"},
                     {"payload",
                      QJsonObject{{"type", "presence"},
                                  {"event", "track"},
                                  {"payload", QJsonObject{{"online_at", double(monoNs() / 1000000)}}}}}});
        } else if (ref == "2" && ok) {
            st.messagesJoined = true;
        } else if ((ref == "1" || ref == "2") && !ok) {
            retry(i, "a join was refused: " + text.left(200));
            return;
        }
        checkReady(i);
    }

    // A socket is counted ready once only, after both joins and the roster's presence state.
    void checkReady(int i) {
        State& st = m_state[i];
        if (st.counted || st.failed || !st.rosterJoined || !st.rosterState || !st.messagesJoined)
            return;
        st.counted = true;
        ++m_ready;
        checkDone();
    }

    void checkDone() {
        // READY is written once, when every socket of the plan is either ready or has failed for
        // good.
        if (!m_done && m_ready + m_failed == m_plan.size()) {
            m_done = true;
            m_out += "READY " + QByteArray::number(monoNs()) + ' ' + QByteArray::number(m_failed) + ' ' +
                     QByteArray::number(m_retried) + '\n';
        }
    }

    void tick() {
        // Opens sockets a few hundred at a time; heartbeats go out every 25 s per socket, spread evenly.
        while (!m_retry.isEmpty() && m_connecting < 200)
            open(m_retry.takeFirst());
        while (m_next < m_plan.size() && m_connecting < 200)
            open(int(m_next++));
        const qint64 elapsed = m_started.elapsed();
        const qint64 period = 25000;
        // Heartbeats due so far are spread evenly over the 25 s period: with 1000 sockets, after 5
        // s 200 are due, going to sockets 0 to 199. Each socket thus sends one every 25 s, and a
        // socket not connected on its turn skips it.
        const qint64 due = elapsed * m_plan.size() / period;
        while (m_heartbeats < due) {
            const int i = int(m_heartbeats++ % m_plan.size());
            if (m_sockets[i] && m_sockets[i]->state() == QAbstractSocket::ConnectedState)
                send(i, {{"topic", "phoenix"},
                         {"event", "heartbeat"},
                         {"ref", QString::number(++m_state[i].ref)},
                         {"payload", QJsonObject{}}});
        }
        // Every 50 ticks, about 5 s, a progress line is written until the worker is done.
        if (++m_ticks % 50 == 0 && !m_done) {
            int roster = 0, state = 0, messages = 0;
            for (const State& st : m_state) {
                roster += st.rosterJoined;
                state += st.rosterState;
                messages += st.messagesJoined;
            }
            m_out += QStringLiteral("P %1 opened, %2 connecting, roster %3, state %4, messages %5, ready %6, "
                                    "retried %7, failed %8, closed %9\n")
                         .arg(m_next)
                         .arg(m_connecting)
                         .arg(roster)
                         .arg(state)
                         .arg(messages)
                         .arg(m_ready)
                         .arg(m_retried)
                         .arg(m_failed)
                         .arg(m_closed)
                         .toUtf8();
        }
        if (m_closed != m_reportedClosed) {
            m_out += "CLOSED " + QByteArray::number(m_closed) + '\n';
            m_reportedClosed = m_closed;
        }
        // Output is buffered and written once per tick; arrival times were taken on receipt, so
        // this delay does not enter the latencies.
        if (!m_out.isEmpty()) {
            std::fwrite(m_out.constData(), 1, size_t(m_out.size()), stdout);
            std::fflush(stdout);
            m_out.clear();
        }
    }

    QList<QList<QByteArray>> m_plan;
    std::vector<std::unique_ptr<QWebSocket>> m_sockets;
    std::vector<State> m_state;
    qsizetype m_next = 0;
    QList<int> m_retry;
    int m_connecting = 0;
    qsizetype m_ready = 0;
    qsizetype m_failed = 0; // sockets that used all their attempts
    int m_retried = 0;      // failed attempts, of all sockets
    bool m_done = false;
    qint64 m_heartbeats = 0;
    int m_closed = 0, m_reportedClosed = 0;
    qint64 m_ticks = 0;
    QByteArray m_out;
    QTimer m_tick;
    QElapsedTimer m_started;
};

// The parent's view of its client processes.
class Clients {
public:
    // Each plan gets a child process running this same program in worker mode; its stderr goes
    // straight to this process's stderr, and its stdout is parsed line by line.
    Clients(const QStringList& plans, const QString& program) {
        for (const QString& plan : plans) {
            auto* p = new QProcess;
            p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            QObject::connect(p, &QProcess::readyReadStandardOutput, [this, p] {
                while (p->canReadLine()) {
                    const QByteArray line = p->readLine().trimmed();
                    if (line.startsWith("A ")) {
                        // The content can hold spaces, so the timestamp is taken after the last
                        // space.
                        const int space = line.lastIndexOf(' ');
                        arrivals[QString::fromUtf8(line.mid(2, space - 2))].push_back(
                            line.mid(space + 1).toLongLong());
                    } else if (line.startsWith("READY ")) {
                        const QList<QByteArray> f = line.split(' ');
                        // The latest READY time of all processes is when the whole join finished.
                        readyAt = std::max(readyAt, f.value(1).toLongLong());
                        failed += f.value(2).toInt();
                        retried += f.value(3).toInt();
                        ++ready;
                    } else if (line.startsWith("CLOSED ")) {
                        // Counts CLOSED lines, one per tick in which a worker's close count
                        // changed, not sockets.
                        closed += 1;
                    } else if (line.startsWith("P ")) {
                        std::printf("    client %lld: %s\n", p->processId(), line.mid(2).constData());
                        std::fflush(stdout);
                    }
                }
            });
            p->start(program, {"--soak-worker", plan});
            m_processes.append(p);
        }
    }
    ~Clients() { kill(); }
    // SIGKILL, so no worker closes its sockets politely; each is waited for up to 5 s and then
    // deleted.
    void kill() {
        for (QProcess* p : m_processes) {
            if (p->state() != QProcess::NotRunning) {
                ::kill(pid_t(p->processId()), SIGKILL);
                p->waitForFinished(5000);
            }
            delete p;
        }
        m_processes.clear();
    }
    int count() const { return int(m_processes.size()); }

    QHash<QString, std::vector<qint64>> arrivals;
    qint64 readyAt = 0;
    int ready = 0;   // client processes done joining
    int failed = 0;  // sockets that never joined, of the processes done
    int retried = 0; // failed join attempts that were tried again
    int closed = 0;

private:
    QList<QProcess*> m_processes;
};

// Accounts made straight in the database, with tokens signed by the service's secret: thousands of
// password hashes would only measure sign-up.
QList<Account> makeAccounts(PgConnection& db, const QByteArray& secret, const QString& serverId, int count,
                            const QString& prefix) {
    // The run id keeps emails unique across runs; all users are inserted in one statement, and the
    // tokens carry claims shaped like the service's own, valid for 6 hours.
    const QString run = QUuid::createUuid().toString(QUuid::Id128).left(8);
    const PgResult made = db.exec(
        R"SQL(
WITH made AS (
  INSERT INTO auth.users (id, aud, role, email, email_confirmed_at, raw_app_meta_data, raw_user_meta_data,
                          created_at, updated_at)
  SELECT gen_random_uuid(), 'authenticated', 'authenticated', $1 || i || '-' || $2 || '@example.com', now(),
         '{"provider":"email","providers":["email"]}'::jsonb,
         jsonb_build_object('display_name', $1 || i, 'age_confirmed', 'true', 'rules_accepted', 'true'), now(), now()
  FROM generate_series(1, $3::int) AS i
  RETURNING id, email)
SELECT id, email FROM made)SQL",
        {prefix.toUtf8(), run.toUtf8(), QByteArray::number(count)});
    QList<QString> ids;
    QList<Account> out;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (int i = 0; i < made.rows(); ++i) {
        ids << made.text(i, 0);
        const QJsonObject claims{
            {"sub", made.text(i, 0)},  {"aud", "authenticated"},
            {"role", "authenticated"}, {"email", made.text(i, 1)},
            {"iat", double(now)},      {"exp", double(now + 6 * 3600)},
            {"aal", "aal1"},           {"session_id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
            {"is_anonymous", false}};
        out.append({Jwt::sign(claims, secret), made.text(i, 0)});
    }
    // All new users join the server in one statement through a uuid array.
    db.exec("INSERT INTO public.server_members (server_id, user_id) SELECT $1::uuid, unnest($2::uuid[])",
            {serverId.toUtf8(), pgTextArray(ids)});
    return out;
}

QStringList writePlans(const QString& dir, const QString& name, const QList<QByteArray>& lines, int workers) {
    QStringList files;
    for (int w = 0; w < workers; ++w) {
        const QString path = QStringLiteral("%1/%2-%3.plan").arg(dir, name).arg(w);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(path));
        // Lines are dealt out in turn: line i goes to worker i % workers, so 10 lines over 4
        // workers give 3, 3, 2 and 2.
        for (qsizetype i = w; i < lines.size(); i += workers)
            f.write(lines[i] + '\n');
        files << path;
    }
    return files;
}

struct Delivery {
    std::vector<double> ms;
    size_t expected = 0;
};

// expected grows by perMessage for each sent marker; every arrival of that marker adds one latency
// from its send time.
void collect(Delivery& d, const Clients& clients, const QHash<QString, qint64>& sent, size_t perMessage) {
    for (auto it = sent.cbegin(); it != sent.cend(); ++it) {
        d.expected += perMessage;
        for (qint64 at : clients.arrivals.value(it.key()))
            d.ms.push_back(double(at - it.value()) / 1e6);
    }
}

size_t arrivedCount(const Clients& clients, const QHash<QString, qint64>& sent) {
    size_t n = 0;
    for (auto it = sent.cbegin(); it != sent.cend(); ++it)
        n += clients.arrivals.value(it.key()).size();
    return n;
}

int runSoak(int sockets, int accountCount, int watchers, int workers, int idleSeconds) {
    const QByteArray secret = qgetenv("TAVREL_TEST_JWT_SECRET");
    const QByteArray dbUrl = qgetenv("TAVREL_TEST_DB_URL");
    // Both variables are needed to make accounts in the database and sign their tokens.
    if (secret.isEmpty() || dbUrl.isEmpty()) {
        std::fprintf(stderr,
                     "the soak needs TAVREL_TEST_JWT_SECRET and TAVREL_TEST_DB_URL (with-stack.sh)\n");
        return 2;
    }
    const qint64 pid = servicePid();
    if (pid <= 0) {
        std::fprintf(stderr, "cannot find the service's process\n");
        return 2;
    }
    QTemporaryDir dir;
    const QString program = QCoreApplication::applicationFilePath();
    auto db = PgConnection::open(dbUrl);
    const Bench b = makeServer();
    const QList<Account> accounts = makeAccounts(*db, secret, b.serverId, accountCount, "soak");
    const QString roster = "realtime:roster:" + b.serverId;
    QList<QByteArray> lines;
    for (int i = 0; i < sockets; ++i) {
        // Accounts are reused in turn: 5000 sockets over 40 accounts give each account 125
        // sockets.
        const Account& a = accounts[i % accounts.size()];
        // One topic name for every socket, as the app's clients name it.
        lines << a.token + ' ' + roster.toUtf8() + ' ' + a.id.toUtf8() +
                     " realtime:messages:" + b.channelId.toUtf8() + ' ' + b.channelId.toUtf8();
    }
    std::printf("soak: %d sockets of %d accounts from %d client processes; service pid %lld\n", sockets,
                accountCount, workers, pid);
    // Two seconds to settle before the baseline that memory recovery is later judged against.
    pause(2000);
    const ProcessUsage before = usage(pid);
    std::printf("  before joins: RSS %.1f MB (%.1f MB anonymous)\n", before.rssMb, before.anonMb);
    std::fflush(stdout);

    // Join.
    const qint64 joinStart = monoNs();
    auto clients = std::make_unique<Clients>(writePlans(dir.path(), "soak", lines, workers), program);
    // Waits up to 10 minutes for every client process to report READY.
    waitUntil([&] { return clients->ready == clients->count(); }, 600000);
    const ProcessUsage joined = usage(pid);
    // Success needs every process ready and no socket given up.
    if (clients->ready == clients->count() && clients->failed == 0)
        std::printf("  join: %d of %d client processes ready; all %d sockets joined in %.1f s (service CPU %.1f "
                    "s)\n",
                    clients->ready, clients->count(), sockets, double(clients->readyAt - joinStart) / 1e9,
                    joined.cpuSeconds - before.cpuSeconds);
    else
        std::printf("  join: %d of %d client processes ready after %.1f s; %d sockets FAILED to join (%d "
                    "attempts each)%s (service CPU %.1f s)\n",
                    clients->ready, clients->count(), double(monoNs() - joinStart) / 1e9, clients->failed,
                    SoakWorker::kAttempts,
                    clients->ready == clients->count() ? "" : ", the others never finished joining",
                    joined.cpuSeconds - before.cpuSeconds);
    if (clients->retried)
        std::printf("  join: %d join attempts failed and were tried again (the reasons are above)\n",
                    clients->retried);
    std::fflush(stdout);

    // Idle: heartbeats only.
    pause(5000);
    const ProcessUsage idleFrom = usage(pid);
    QElapsedTimer idleClock;
    idleClock.start();
    pause(idleSeconds * 1000);
    const ProcessUsage idleTo = usage(pid);
    // CPU is seconds used over seconds of wall time, e.g. 0.3 s over 30 s is 1.0 %; memory per
    // connection is RSS growth since before the joins over the socket count.
    std::printf(
        "  idle (heartbeats only) over %d s: service CPU %.1f %% of one core; RSS %.1f MB, %.1f kB per "
        "connection\n",
        idleSeconds,
        100.0 * (idleTo.cpuSeconds - idleFrom.cpuSeconds) / (double(idleClock.elapsed()) / 1000.0),
        idleTo.rssMb, (idleTo.rssMb - before.rssMb) * 1024.0 / sockets);
    std::fflush(stdout);

    // Fan-out to every socket.
    QHash<QString, qint64> sent;
    std::vector<double> insertMs;
    // Ten inserts one second apart; each latency counts from before its REST call, and insertMs
    // keeps that call's own round trip.
    for (int i = 0; i < 10; ++i) {
        const QString marker = QStringLiteral("soak %1").arg(i);
        const qint64 at = monoNs();
        postMessage(b, b.channelId, marker);
        insertMs.push_back(double(monoNs() - at) / 1e6);
        sent.insert(marker, at);
        pause(1000);
    }
    // Waits until every socket has every marker, or 20 s.
    waitUntil([&] { return arrivedCount(*clients, sent) >= size_t(sockets) * size_t(sent.size()); }, 20000);
    Delivery fanOut;
    collect(fanOut, *clients, sent, size_t(sockets));
    std::printf("  fan-out to %d subscribers, 10 inserts: p50 %.1f ms, p99 %.1f ms, max %.1f ms; %zu of %zu "
                "delivered; REST insert %.1f ms (median)\n",
                sockets, percentile(fanOut.ms, 0.5), percentile(fanOut.ms, 0.99), percentile(fanOut.ms, 1.0),
                fanOut.ms.size(), fanOut.expected, percentile(insertMs, 0.5));
    if (clients->closed)
        std::printf("  (%d client processes saw sockets closed)\n", clients->closed);
    std::fflush(stdout);

    // Mass disconnect: every client dies at once.
    const ProcessUsage beforeKill = usage(pid);
    // Killed only after usage is sampled, so the CPU printed later is what the service spends on
    // the disconnects.
    clients->kill();
    const qint64 killedAt = monoNs();
    double recoveredAfter = -1;
    ProcessUsage after;
    for (int s = 1; s <= 30; ++s) {
        pause(1000);
        after = usage(pid);
        // Memory counts as back the first second RSS is within 20 % of the baseline, e.g. 120 MB
        // for a baseline of 100 MB.
        if (recoveredAfter < 0 && after.rssMb <= before.rssMb * 1.2)
            recoveredAfter = double(monoNs() - killedAt) / 1e9;
        if (s % 5 == 0)
            std::printf("  %2d s after killing every client: RSS %.1f MB (%.1f MB anonymous), service CPU "
                        "since %.1f s\n",
                        s, after.rssMb, after.anonMb, after.cpuSeconds - beforeKill.cpuSeconds);
        std::fflush(stdout);
    }
    if (recoveredAfter >= 0)
        std::printf("  memory back within 20 %% of before the joins (%.1f MB) after %.1f s\n", before.rssMb,
                    recoveredAfter);
    else
        std::printf("  memory NOT back within 20 %% of before the joins (%.1f MB) in 30 s\n", before.rssMb);
    std::fflush(stdout);

    // Distinct watchers of one channel, 5 messages a second.
    if (watchers > 0) {
        // A second channel, so the watchers see only its messages and not the first channel's
        // traffic.
        const QString channel2 =
            QJsonDocument::fromJson(call("POST", "/rest/v1/channels?select=id", b.owner.token,
                                         json({{"server_id", b.serverId},
                                               {"name", "watched"},
                                               {"position", 1},
                                               {"created_by", b.owner.id}}),
                                         "return=representation")
                                        .body)
                .array()
                .first()
                .toObject()
                .value("id")
                .toString();
        const QList<Account> watcherAccounts = makeAccounts(*db, secret, b.serverId, watchers, "watcher");
        QList<QByteArray> watcherLines;
        for (const Account& a : watcherAccounts)
            watcherLines << a.token + " - - realtime:messages:" + channel2.toUtf8() + ' ' + channel2.toUtf8();
        const qint64 start = monoNs();
        Clients watching(writePlans(dir.path(), "watch", watcherLines, workers), program);
        waitUntil([&] { return watching.ready == watching.count(); }, 300000);
        std::printf("  %d distinct watchers joined in %.1f s", watchers - watching.failed,
                    double(watching.readyAt - start) / 1e9);
        if (watching.failed || watching.ready != watching.count())
            std::printf("; %d FAILED to join, %d of %d client processes done", watching.failed, watching.ready,
                        watching.count());
        if (watching.retried)
            std::printf(" (%d join attempts tried again)", watching.retried);
        std::printf("\n");
        std::fflush(stdout);
        QHash<QString, qint64> posted;
        QElapsedTimer pace;
        pace.start();
        for (int i = 0; i < 100; ++i) {
            // Message i goes out no earlier than i × 200 ms after the start, so 100 messages take
            // about 20 s at 5 a second.
            waitUntil([&] { return pace.elapsed() >= i * 200; }, 1000);
            const QString marker = QStringLiteral("watched %1").arg(i);
            posted.insert(marker, monoNs());
            postMessage(b, channel2, marker);
        }
        waitUntil([&] { return arrivedCount(watching, posted) >= size_t(watchers) * size_t(posted.size()); },
                  30000);
        Delivery watched;
        collect(watched, watching, posted, size_t(watchers));
        std::printf(
            "  %d distinct watchers, 100 messages at 5 a second: p50 %.1f ms, p99 %.1f ms, max %.1f ms; "
            "%zu of %zu delivered\n",
            watchers, percentile(watched.ms, 0.5), percentile(watched.ms, 0.99), percentile(watched.ms, 1.0),
            watched.ms.size(), watched.expected);
    }
    return 0;
}

// Peak resident memory of the process so far (VmHWM), in MB.
double peakRssMb(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

int runUploads(int count, int megabytes, bool multipart) {
    const qint64 pid = servicePid();
    if (pid <= 0) {
        std::fprintf(stderr, "cannot find the service's process\n");
        return 2;
    }
    const Bench b = makeServer();
    // Filled with a varying pattern rather than zeros, so the upload is not made of identical
    // bytes.
    QByteArray bytes(qsizetype(megabytes) * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7919) >> 3);
    const QByteArray boundary = "----tavrel-bench-boundary";
    QByteArray body;
    // The form has a cacheControl field and one file part, with the data between boundaries.
    if (multipart)
        body = "--" + boundary +
               "\r\nContent-Disposition: form-data; name=\"cacheControl\"\r\n\r\n3600\r\n--" + boundary +
               "\r\nContent-Disposition: form-data; name=\"\"; filename=\"clip.mp4\"\r\n"
               "Content-Type: video/mp4\r\n\r\n" +
               bytes + "\r\n--" + boundary + "--\r\n";
    else
        body = bytes;
    // The body now holds its own copy, so the source buffer is released to keep this process
    // small.
    bytes.clear();
    bytes.squeeze();
    pause(1000);
    // The peak is counted from here: the sign-up's password hash alone takes tens of megabytes.
    QFile clearRefs(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    // Writing 5 to clear_refs resets the process's peak resident size; it needs permission over
    // the service's process, and without it the peak counts from the service's start.
    const bool peakReset = clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
    clearRefs.close();
    std::printf("uploads of %d MB (%s) into the media bucket, one after another; service pid %lld\n", megabytes,
                multipart ? "multipart form" : "bytes as the body", pid);
    std::printf("  before: RSS %.1f MB, peak so far %.1f MB%s\n", usage(pid).rssMb, peakRssMb(pid),
                peakReset ? "" : " (since the service started: cannot reset its peak)");
    std::fflush(stdout);
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        QNetworkRequest request(QUrl(QStringLiteral("%1/storage/v1/object/media/%2/%3/%4/clip-%5.mp4")
                                         .arg(g_base, b.serverId, b.channelId, b.owner.id)
                                         .arg(i)));
        request.setRawHeader("apikey", g_anon);
        request.setRawHeader("Authorization", "Bearer " + b.owner.token);
        request.setRawHeader("x-upsert", "false");
        request.setRawHeader("Content-Type",
                             multipart ? "multipart/form-data; boundary=" + boundary : QByteArray("video/mp4"));
        QElapsedTimer t;
        t.start();
        QNetworkReply* reply = g_nam->post(request, body);
        // Each upload waits up to 120 s before the next one starts.
        waitUntil([&] { return reply->isFinished(); }, 120000);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray answer = reply->readAll();
        reply->deleteLater();
        if (status != 200) {
            ++failed;
            std::printf("  upload %d failed: %d %s\n", i + 1, status, answer.left(200).constData());
        }
        std::printf("  after upload %d (%lld ms): RSS %.1f MB, peak so far %.1f MB\n", i + 1, t.elapsed(),
                    usage(pid).rssMb, peakRssMb(pid));
        std::fflush(stdout);
    }
    pause(5000);
    std::printf("  5 s after the last: RSS %.1f MB, peak %.1f MB; %d of %d uploads failed\n", usage(pid).rssMb,
                peakRssMb(pid), failed, count);
    // Returns 1 if any upload failed.
    return failed == 0 ? 0 : 1;
}

// A member reads a 40-message page (a quarter with a file) from a channel of 10 000 messages.
bool runLimitBench(tavrel::bench::LimitSetup setup) {
    const Bench b = makeServer();
    // The reader is a member, not the owner, so the read goes through a member's visibility.
    const Account member = signUp("reader");
    call("POST", "/rest/v1/rpc/join_server", member.token, json({{"invite", b.invite}}));
    setup.baseUrl = g_base;
    setup.anonKey = g_anon;
    setup.databaseUrl = qgetenv("TAVREL_TEST_DB_URL");
    setup.jwtSecret = qgetenv("TAVREL_TEST_JWT_SECRET");
    setup.token = member.token;
    setup.servicePid = servicePid();
    {
        auto conn = PgConnection::open(setup.databaseUrl);
        // 9960 older messages one second apart starting a day back, then 40 newer ones from
        // seedPage, make 10 000 in the fresh channel; ANALYZE gives the planner statistics that
        // include them.
        conn->exec("INSERT INTO public.messages (channel_id, author_id, content, created_at) "
                   "SELECT $1, $2, 'older ' || g, now() - interval '1 day' + g * interval '1 second' "
                   "FROM generate_series(1, 9960) AS g",
                   {b.channelId.toUtf8(), b.owner.id.toUtf8()});
        seedPage(b);
        conn->exec("ANALYZE");
        std::printf(
            "channel of %s messages, read as a member\n",
            conn->exec("SELECT count(*) FROM public.messages WHERE channel_id = $1", {b.channelId.toUtf8()})
                .value(0, 0)
                .constData());
    }
    setup.readPath = pagePath(b);
    setup.insertPath = "/rest/v1/messages";
    // The insert is authored by the reader, who sends it.
    setup.insertBody = json({{"channel_id", b.channelId}, {"author_id", member.id}, {"content", "one more"}});
    return tavrel::bench::runLimitMode(setup);
}

int intOption(const QStringList& args, const QString& name, int fallback) {
    const qsizetype at = args.indexOf(name);
    // The value after the option, or the fallback when the option or its value is missing; text
    // that is not a number gives 0.
    return at >= 0 && at + 1 < args.size() ? args[at + 1].toInt() : fallback;
}

} // namespace

int main(int argc, char** argv) {
    // The soak's client processes hold thousands of sockets each: epoll keeps their cost flat too.
    if (qgetenv("TAVREL_EVENT_LOOP") != "qt")
        QCoreApplication::setEventDispatcher(new EpollEventDispatcher);
    // The dispatcher is installed before the application object is created, so the application
    // uses it.
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    g_base = QString::fromUtf8(qgetenv("TAVREL_TEST_URL"));
    g_anon = qgetenv("TAVREL_TEST_ANON_KEY");
    if (g_base.isEmpty() || g_anon.isEmpty()) {
        std::fprintf(stderr, "run through tests/service/conformance/with-stack.sh\n");
        return 2;
    }
    // Worker mode is chosen before any network access manager exists; a worker only uses its
    // sockets.
    if (args.value(0) == "--soak-worker") {
        // A client process never outlives the benchmark that started it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        SoakWorker worker(args.value(1));
        return app.exec();
    }
    QNetworkAccessManager nam;
    g_nam = &nam;
    // Modes are checked in this order: soak, uploads, limit, then the default fan-out.
    if (args.contains("--soak"))
        return runSoak(intOption(args, "--soak", 5000), intOption(args, "--accounts", 40),
                       intOption(args, "--watchers", 1000), intOption(args, "--workers", 4),
                       intOption(args, "--idle-seconds", 30));
    if (args.contains("--uploads"))
        return runUploads(intOption(args, "--uploads", 5), intOption(args, "--mb", 50), args.contains("--multipart"));
    if (args.contains("--limit")) {
        tavrel::bench::LimitSetup limit;
        // Options are read in pairs, name then value; unknown words are ignored.
        for (qsizetype i = 0; i + 1 < args.size(); ++i) {
            if (args[i] == "--seconds")
                limit.seconds = args[i + 1].toDouble();
            else if (args[i] == "--rounds")
                limit.rounds = args[i + 1].toInt();
            else if (args[i] == "--explain")
                limit.explainFile = args[i + 1];
            else if (args[i] == "--only")
                limit.only = args[i + 1];
        }
        return runLimitBench(limit) ? 0 : 1;
    }
    QList<int> sizes, broadcastSizes;
    bool broadcast = false;
    // Numbers before --broadcast are fan-out sizes, numbers after it broadcast sizes, so "5
    // --broadcast 50" gives {5} and {50}.
    for (const QString& a : args) {
        if (a == "--broadcast") {
            broadcast = true;
            continue;
        }
        (broadcast ? broadcastSizes : sizes) << a.toInt();
    }
    // Defaults apply only without --broadcast, so "--broadcast 50" alone runs no row-change
    // fan-out.
    if (sizes.isEmpty() && !broadcast)
        sizes = {1, 10, 100};
    if (broadcastSizes.isEmpty() && !broadcast)
        broadcastSizes = {200};
    return runFanOut(sizes, broadcastSizes);
}
