/*
 * Measures how far the service's answer time is from what the database alone can do, for one page
 * read and one insert. For each kind it builds the statement batch the service itself would send
 * (caller session setup, the table statements, COMMIT) and replays it over libpq. HttpLoop sends
 * the matching raw HTTP request to the service. measure runs either kind of client on several
 * threads for a slice and adds to a Sample. runLimitMode alternates limit and service slices for
 * each round, at 1 and 4 clients, prints rates, medians, 99th percentiles and their ratios, and
 * adds the service's CPU time and context switches per request from /proc when its pid is known.
 * explain first prints the page statement's planning and execution time, both plain and prepared.
 */
#include "LimitBench.h"

#include "ApiRequest.h"
#include "CallerSession.h"
#include "Credentials.h"
#include "PgConnection.h"
#include "RestApi.h"
#include "SchemaCache.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QUrl>

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <unistd.h>

namespace tavrel::bench {

using namespace tavrel::service;

namespace {

// One printed half-row: successful requests per second, latency percentiles in milliseconds, and
// the count of failed requests.
struct Figures {
    double perSecond = 0;
    double p50 = 0;
    double p99 = 0;
    qint64 failed = 0;
};

// Sorts the caller's vector in place and picks the nearest rank, rounding half up. With 5 values,
// p = 0.5 gives index 0.5 × 4 + 0.5 = 2.5, truncated to 2; p = 0.99 gives 4.46, so index 4, the
// maximum. The min keeps p above 1 in range, and an empty vector gives 0.
double percentile(std::vector<double>& v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// One client's loop: `once` does one request and says whether it succeeded.
using Client = std::function<bool()>;
using ClientFactory = std::function<Client()>;

// Latencies and the count of `clients` loops running for `seconds` at once.
struct Sample {
    // Milliseconds of successful requests only; failures are counted apart and never contribute a
    // latency.
    std::vector<double> latencies;
    qint64 failed = 0;
    // Seconds of wall time, summed over every slice measured into this Sample, so the rate is all
    // successes divided by all measured time.
    double elapsed = 0;
};

// Each client is made and warmed up (connected, statements prepared) on its own thread, then all run
// together for `seconds`.
void measure(const ClientFactory& make, int clients, double seconds, Sample& into) {
    // One vector and one counter per thread, so no two threads ever write the same container and
    // no lock is needed; they are merged only after every thread has joined.
    std::vector<std::vector<double>> latencies;
    latencies.resize(size_t(clients));
    std::vector<qint64> failures(size_t(clients), 0);
    // ready counts clients that have finished warming up; go and stop are polled by each thread,
    // so they must be atomic.
    std::atomic<int> ready = 0;
    std::atomic<bool> go = false, stop = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i)
        threads.emplace_back([&, i] {
            // The client's own state (connection, socket) is created on this thread, and this
            // first call is untimed warm-up whose success or failure is not recorded.
            Client client = make();
            client();
            ++ready;
            // Spins instead of blocking so that every client starts within a yield of the others
            // once go flips.
            while (!go)
                std::this_thread::yield();
            QElapsedTimer t;
            while (!stop) {
                // Restarted for each request, so every latency covers exactly one call of the
                // client.
                t.start();
                const bool ok = client();
                if (ok)
                    latencies[size_t(i)].push_back(double(t.nsecsElapsed()) / 1e6);
                else
                    ++failures[size_t(i)];
            }
        });
    // The slice starts only after every client has warmed up, so connection setup never lands
    // inside the measured window.
    while (ready < clients)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Started just before go, so the elapsed time covers the whole window in which clients run.
    QElapsedTimer wall;
    wall.start();
    go = true;
    // The slice length in seconds, e.g. 2.0 becomes a sleep of 2000 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(qint64(seconds * 1000)));
    // stop is checked only between requests, so a request already running finishes and its latency
    // is still kept; the wall clock keeps running through the join so those requests fall inside
    // elapsed.
    stop = true;
    for (auto& t : threads)
        t.join();
    into.elapsed += double(wall.nsecsElapsed()) / 1e9;
    for (size_t i = 0; i < latencies.size(); ++i) {
        into.latencies.insert(into.latencies.end(), latencies[i].begin(), latencies[i].end());
        into.failed += failures[i];
    }
}

// What a process has used so far: CPU time and the times its threads were switched out.
struct ProcessCost {
    double cpuSeconds = 0;
    qint64 switches = 0;
};

// Returns zeros when pid is not positive or the files cannot be read, so callers may diff two
// results without checking.
ProcessCost costOf(qint64 pid) {
    ProcessCost c;
    if (pid <= 0)
        return c;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        // The command name in parentheses may itself contain spaces, so the fields are split after
        // the last ')'; the + 2 skips ") ".
        const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // utime and stime, fields 14 and 15 of the line, are 12 and 13 after the command name.
        c.cpuSeconds = double(f.value(11).toLongLong() + f.value(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
    }
    // Adds voluntary and nonvoluntary switches over every thread listed under task; a thread that
    // exits between two samples takes its counts out of the later one.
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks + '/' + task + "/status");
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                c.switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return c;
}

// Sorts the sample's latencies as a side effect of percentile.
Figures figuresOf(Sample& s) {
    Figures f;
    // Only successful requests count toward the rate; a sample with no elapsed time gives 0.
    f.perSecond = s.elapsed > 0 ? double(s.latencies.size()) / s.elapsed : 0;
    f.p50 = percentile(s.latencies, 0.5);
    f.p99 = percentile(s.latencies, 0.99);
    f.failed = s.failed;
    return f;
}

// A keep-alive HTTP/1.1 connection that sends one fixed request again and again and reads each answer
// by its Content-Length: as little client work as a request can cost.
class HttpLoop {
public:
    // expectStatus is the HTTP status a successful answer must have, e.g. 200 for the read and 201
    // for the insert.
    HttpLoop(const QUrl& base, QByteArray request, int expectStatus)
        : m_base(base), m_request(std::move(request)), m_expect(expectStatus) {}

    bool operator()() {
        // The connection is made on first use and again after any reset, so a timed-out connection
        // is replaced on the next call.
        if (!m_socket) {
            m_socket = std::make_shared<QTcpSocket>();
            m_socket->connectToHost(m_base.host(), quint16(m_base.port()));
            // A connection not made within 10 s drops the socket and counts as one failed request.
            if (!m_socket->waitForConnected(10000))
                return reset();
        }
        m_socket->write(m_request);
        QByteArray in;
        qsizetype headerEnd = -1, length = -1;
        int status = 0;
        // Keeps reading until the header end is found and the body is complete: with the blank
        // line at offset 120 and a Content-Length of 50, at least 120 + 4 + 50 = 174 bytes are
        // needed.
        while (headerEnd < 0 || in.size() < headerEnd + 4 + length) {
            // A response stalled for 30 s drops the connection and counts as a failure.
            if (!m_socket->waitForReadyRead(30000))
                return reset();
            in += m_socket->readAll();
            // Once the header has been parsed it is not parsed again; before that, each read
            // retries the search for the blank line.
            if (headerEnd >= 0 || (headerEnd = in.indexOf("\r\n\r\n")) < 0)
                continue;
            // Bytes 9 to 11 of a status line such as "HTTP/1.1 200 OK" are the three-digit status.
            status = in.mid(9, 3).toInt();
            // Lowercased so the header name matches in any case; searching from "\r\n" skips the
            // status line and matches only whole header names, and 17 is the length of
            // "\r\ncontent-length:".
            const QByteArray head = in.left(headerEnd).toLower();
            const qsizetype at = head.indexOf("\r\ncontent-length:");
            // Without a Content-Length header the body is taken as empty, so the response ends at
            // the blank line.
            length =
                at < 0 ? 0 : head.mid(at + 17, head.indexOf('\r', at + 2) - at - 17).trimmed().toLongLong();
        }
        // A wrong status is a failure, but the connection is kept for the next request.
        return status == m_expect;
    }

private:
    // Drops the socket and returns false, so every failure path can end with return reset().
    bool reset() {
        m_socket.reset();
        return false;
    }
    QUrl m_base;
    QByteArray m_request;
    int m_expect;
    std::shared_ptr<QTcpSocket> m_socket;
};

// The request is built once and sent unchanged on every call. HTTP/1.1 keeps the connection open
// by default, and the Content headers are added only when there is a body.
QByteArray httpRequest(const LimitSetup& s, const QByteArray& method, const QString& path,
                       const QByteArray& body = {}) {
    const QUrl base(s.baseUrl);
    QByteArray r = method + ' ' + QUrl(path).toEncoded() + " HTTP/1.1\r\nHost: " + base.authority().toUtf8() +
                   "\r\napikey: " + s.anonKey + "\r\nAuthorization: Bearer " + s.token + "\r\n";
    if (!body.isEmpty())
        r += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    return r + "\r\n" + body;
}

// The request as the service's handler receives it.
ApiRequest apiRequest(const QByteArray& method, const QString& pathAndQuery, const QByteArray& body) {
    // Mirrors how the service's handler sees the request: path and query split by QUrl, the query
    // parsed from its percent-encoded form, and a JSON content type only with a body.
    const QUrl url(pathAndQuery);
    ApiRequest r;
    r.method = method;
    r.path = url.path();
    r.query = ApiRequest::parseQuery(url.query(QUrl::FullyEncoded).toUtf8());
    r.body = body;
    if (!body.isEmpty())
        r.headers.append(qMakePair(QByteArray("content-type"), QByteArray("application/json")));
    return r;
}

// The whole transaction of one request, as the service sends it.
std::vector<PgStatement> transaction(const SchemaSnapshot& schema, const Caller& caller,
                                     const ApiRequest& request, CallerSession::Access access) {
    // The caller's session statements come first, so the table statements run under the same
    // identity and access mode the service would use.
    std::vector<PgStatement> batch;
    CallerSession::open(batch, caller, request, access);
    // The table is the last path segment, e.g. "/rest/v1/messages" gives "messages".
    const QString table = request.path.section('/', -1);
    for (const PgStatement& s : RestApi::tableStatements(schema, request, table))
        batch.push_back(s);
    batch.push_back({"COMMIT", {}, false});
    return batch;
}

// The connection is opened inside the factory, so each client thread owns its own connection, and
// every call runs the whole batch in one round trip.
ClientFactory limitClient(const QByteArray& url, std::vector<PgStatement> batch) {
    return [url, batch] {
        std::shared_ptr<PgConnection> conn = PgConnection::open(url);
        return Client([conn, batch] {
            try {
                conn->run(batch);
                return true;
            } catch (const PgError&) {
                // After a failed statement the connection may still be inside the transaction;
                // rolling back lets the next run start clean.
                if (conn->inTransaction())
                    conn->execScript("ROLLBACK");
                return false;
            }
        });
    };
}

// The page statement's plan as the reader, and the median time the database spends on it.
void explain(const LimitSetup& setup, const std::vector<PgStatement>& read) {
    // A connection of its own, apart from the clients measured later.
    auto conn = PgConnection::open(setup.databaseUrl);
    // The statement before the final COMMIT is the page query; this relies on read holding at
    // least two statements.
    const PgStatement& page = read[read.size() - 2];
    auto run = [&](const QByteArray& options) {
        // Keeps the session setup (all but the page query and COMMIT), explains the page query
        // with its own parameters, then rolls back, so the plan reflects the caller's session and
        // nothing is committed. The EXPLAIN's result is second to last.
        std::vector<PgStatement> batch(read.begin(), read.end() - 2);
        batch.push_back({"EXPLAIN (" + options + ") " + page.sql, page.params, false});
        batch.push_back({"ROLLBACK", {}, false});
        const std::vector<PgResult> results = conn->run(batch);
        const PgResult& plan = results[results.size() - 2];
        QByteArray text;
        for (int r = 0; r < plan.rows(); ++r)
            text += plan.value(r, 0) + '\n';
        return text;
    };
    std::vector<double> executions, plannings;
    // 25 runs give a median; TIMING OFF leaves out per-node timing while the totals are still
    // reported.
    for (int i = 0; i < 25; ++i) {
        const QByteArray text = run("ANALYZE, BUFFERS, TIMING OFF");
        auto figure = [&](const QByteArray& label) {
            const qsizetype at = text.indexOf(label);
            // Reads the number after the label up to the next space, e.g. "Execution Time: 0.412
            // ms" gives 0.412; a missing label gives 0.
            return at < 0 ? 0.0 : text.mid(at + label.size()).split(' ').first().toDouble();
        };
        executions.push_back(figure("Execution Time: "));
        plannings.push_back(figure("Planning Time: "));
    }
    std::printf(
        "page query as the member (EXPLAIN ANALYZE, median of 25): planning %.3f ms, execution %.3f ms\n",
        percentile(plannings, 0.5), percentile(executions, 0.5));

    // As the service runs it: a prepared statement, which after its first executions the database may
    // run with one generic plan instead of planning it again for every call's values.
    {
        // Turns each parameter into a quoted SQL literal or NULL, so EXECUTE can pass the same
        // values as text.
        QByteArray arguments;
        for (const PgParam& param : page.params) {
            QByteArray literal = "NULL";
            if (param) {
                char* quoted = PQescapeLiteral(conn->handle(), param->constData(), size_t(param->size()));
                // A failed escape ends explain here, so neither the prepared figures nor the plan
                // file are produced.
                if (!quoted)
                    return;
                literal = quoted;
                PQfreemem(quoted);
            }
            arguments += (arguments.isEmpty() ? "" : ", ") + literal;
        }
        const QByteArray execute = "EXECUTE tavrel_limit_page(" + arguments + ")";
        std::vector<PgStatement> batch(read.begin(), read.end() - 2);
        batch.push_back({"PREPARE tavrel_limit_page AS " + page.sql, {}, false});
        // Ten untimed executions come before the measured ones, so PostgreSQL's plan cache has had
        // the chance to switch from custom plans to a generic one, as it may after five
        // executions.
        for (int i = 0; i < 10; ++i)
            batch.push_back({execute, {}, false});
        // Results come back one per statement in batch order, so this index is the first EXPLAIN's
        // result.
        const size_t first = batch.size();
        for (int i = 0; i < 25; ++i)
            batch.push_back({"EXPLAIN (ANALYZE, BUFFERS, TIMING OFF) " + execute, {}, false});
        batch.push_back({"DEALLOCATE tavrel_limit_page", {}, false});
        batch.push_back({"ROLLBACK", {}, false});
        const std::vector<PgResult> results = conn->run(batch);
        std::vector<double> preparedExecutions, preparedPlannings;
        bool generic = false;
        // generic stays true once any of the 25 plans shows the parameter form.
        for (size_t i = first; i < first + 25; ++i) {
            QByteArray text;
            for (int r = 0; r < results[i].rows(); ++r)
                text += results[i].value(r, 0) + '\n';
            auto figure = [&](const QByteArray& label) {
                const qsizetype at = text.indexOf(label);
                return at < 0 ? 0.0 : text.mid(at + label.size()).split(' ').first().toDouble();
            };
            preparedExecutions.push_back(figure("Execution Time: "));
            preparedPlannings.push_back(figure("Planning Time: "));
            // A generic plan compares with the parameter, a custom one with its value.
            generic = generic || text.contains("Index Cond: (channel_id = $");
        }
        std::printf("page query prepared, as the service runs it (EXPLAIN ANALYZE EXECUTE, median of 25, %s "
                    "plan): planning %.3f ms, execution %.3f ms\n",
                    generic ? "generic" : "custom", percentile(preparedPlannings, 0.5),
                    percentile(preparedExecutions, 0.5));
    }
    // This plan keeps per-node timings, since ANALYZE times nodes by default, and is preceded by
    // the SQL as a comment line; the path is printed even if the file could not be opened.
    if (!setup.explainFile.isEmpty()) {
        QFile out(setup.explainFile);
        if (out.open(QIODevice::WriteOnly))
            out.write("-- " + page.sql + "\n\n" + run("ANALYZE, BUFFERS"));
        std::printf("plan with timings and buffers: %s\n", qPrintable(setup.explainFile));
    }
}

} // namespace

bool runLimitMode(const LimitSetup& setup) {
    // The token is resolved with the service's secret, so the limit side runs as the same caller
    // the service sees.
    const Credentials credentials(setup.jwtSecret, {});
    const Caller caller = credentials.resolveToken(setup.token);
    std::shared_ptr<SchemaSnapshot> schema;
    {
        auto conn = PgConnection::open(setup.databaseUrl);
        // The schema snapshot is loaded once on a short-lived connection and shared by both kinds'
        // batches.
        schema = SchemaCache::load(*conn);
    }
    const QUrl base(setup.baseUrl);
    struct Kind {
        const char* name;
        QByteArray http;
        std::vector<PgStatement> sql;
        int status;
    };
    const ApiRequest read = apiRequest("GET", setup.readPath, {});
    const ApiRequest insert = apiRequest("POST", setup.insertPath, setup.insertBody);
    // The read runs read-only and must answer 200; the insert runs read-write and must answer 201.
    // kinds[0] must stay the read, since explain takes its batch.
    const std::vector<Kind> kinds = {
        {"read", httpRequest(setup, "GET", setup.readPath),
         transaction(*schema, caller, read, CallerSession::Access::ReadOnly), 200},
        {"insert", httpRequest(setup, "POST", setup.insertPath, setup.insertBody),
         transaction(*schema, caller, insert, CallerSession::Access::ReadWrite), 201},
    };
    explain(setup, kinds[0].sql);

    // CPU and switch columns appear only when the service's pid is known.
    const bool costs = setup.servicePid > 0;
    std::printf("\n%-7s %7s | %10s %8s %8s | %10s %8s %8s | %6s %6s %6s", "", "clients", "limit/s", "p50 ms",
                "p99 ms", "service/s", "p50 ms", "p99 ms", "rate×", "p50×", "p99×");
    std::printf(costs ? " | %8s %8s\n" : "\n", "µs CPU", "switches");
    bool ok = true;
    for (const Kind& kind : kinds) {
        if (!setup.only.isEmpty() && setup.only != kind.name)
            continue;
        for (int clients : {1, 4}) {
            Sample limit, service;
            ProcessCost used;
            // The factories are made once per row, but measure calls them again for every slice,
            // so each slice opens fresh connections and warms them before timing.
            const ClientFactory limitSide = limitClient(setup.databaseUrl, kind.sql);
            const ClientFactory serviceSide = [&] { return Client(HttpLoop(base, kind.http, kind.status)); };
            // Limit and service slices alternate each round, so drift in the machine's load
            // touches both sides; the service's cost is sampled only around its own slices.
            for (int round = 0; round < setup.rounds; ++round) {
                measure(limitSide, clients, setup.seconds, limit);
                const ProcessCost before = costOf(setup.servicePid);
                measure(serviceSide, clients, setup.seconds, service);
                const ProcessCost after = costOf(setup.servicePid);
                used.cpuSeconds += after.cpuSeconds - before.cpuSeconds;
                used.switches += after.switches - before.switches;
            }
            // rate× divides limit by service, e.g. 8000/s against 2000/s gives 4.00; p50× and p99×
            // divide service latency by limit latency. A zero denominator prints 0.
            const Figures l = figuresOf(limit), s = figuresOf(service);
            std::printf("%-7s %7d | %10.0f %8.2f %8.2f | %10.0f %8.2f %8.2f | %6.2f %6.2f %6.2f", kind.name,
                        clients, l.perSecond, l.p50, l.p99, s.perSecond, s.p50, s.p99,
                        s.perSecond > 0 ? l.perSecond / s.perSecond : 0.0, l.p50 > 0 ? s.p50 / l.p50 : 0.0,
                        l.p99 > 0 ? s.p99 / l.p99 : 0.0);
            // Per-request cost counts failed service requests too, e.g. 0.6 s of CPU over 3000
            // requests prints 200 µs.
            const double served = double(service.latencies.size() + size_t(service.failed));
            if (costs && served > 0)
                std::printf(" | %8.0f %8.1f", used.cpuSeconds * 1e6 / served, double(used.switches) / served);
            if (l.failed || s.failed)
                std::printf("  (failed: limit %lld, service %lld)", qint64(l.failed), qint64(s.failed));
            std::printf("\n");
            std::fflush(stdout);
            // One failure on either side in any row makes the whole run report false.
            ok = ok && !l.failed && !s.failed;
        }
    }
    std::printf(
        "rate× = limit requests/s ÷ service requests/s; p50×, p99× = service latency ÷ limit latency\n");
    if (costs)
        std::printf("µs CPU, switches = the service process's CPU time and its threads' context switches per "
                    "request (from /proc, pid %lld)\n",
                    setup.servicePid);
    return ok;
}

} // namespace tavrel::bench
