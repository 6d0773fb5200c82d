// Sign-in, sign-up and refresh limits: the throttle's arithmetic on a clock the test moves, and the
// running service (started by with-stack.sh with small limits) refusing a flood from one address in
// the auth service's words while the account's owner still signs in from another.
#include "AuthThrottle.h"
#include "HashingGate.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QUrl>
#include <QUuid>
#include <QtTest>

#include <thread>

using namespace tavrel::service;

namespace {

struct Reply {
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QJsonObject json;

    QByteArray header(const QByteArray& name) const {
        for (const auto& [n, v] : headers)
            if (n.compare(name, Qt::CaseInsensitive) == 0)
                return v;
        return {};
    }
};

QByteArray env(const char* name) {
    const QByteArray value = qgetenv(name);
    if (value.isEmpty())
        qFatal("%s is not set: run this test through with-stack.sh", name);
    return value;
}

// One request from a chosen loopback address (any 127.x.y.z is this machine), read to the end.
Reply post(const QString& from, const QString& path, const QJsonObject& body, bool versioned = true) {
    const QUrl base(QString::fromUtf8(env("TAVREL_TEST_URL")));
    QTcpSocket socket;
    if (!socket.bind(QHostAddress(from)))
        qFatal("cannot bind to %s", qPrintable(from));
    socket.connectToHost(base.host(), quint16(base.port()));
    if (!socket.waitForConnected(10000))
        return {};
    const QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
    QByteArray request =
        "POST " + path.toUtf8() + " HTTP/1.1\r\nHost: " + base.authority().toUtf8() +
        "\r\nConnection: close\r\napikey: " + env("TAVREL_TEST_ANON_KEY") +
        "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(payload.size()) +
        "\r\n";
    if (versioned)
        request += "X-Supabase-Api-Version: 2024-01-01\r\n";
    socket.write(request + "\r\n" + payload);
    // Read the head, then as much body as it announces.
    QByteArray response;
    Reply r;
    qsizetype headerEnd = -1, length = -1;
    while (headerEnd < 0 || response.size() < headerEnd + 4 + length) {
        if (!socket.waitForReadyRead(30000))
            return {};
        response += socket.readAll();
        if (headerEnd >= 0 || (headerEnd = response.indexOf("\r\n\r\n")) < 0)
            continue;
        const QList<QByteArray> lines = response.left(headerEnd).split('\n');
        r.status = lines.value(0).mid(9, 3).toInt();
        for (const QByteArray& line : lines.mid(1)) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                r.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        length = r.header("content-length").toLongLong();
    }
    r.json = QJsonDocument::fromJson(response.mid(headerEnd + 4, length)).object();
    return r;
}

QJsonObject credentials(const QString& email, const QString& password) {
    return {{"email", email}, {"password", password}};
}

QString freshEmail(const QString& name) {
    return name + '-' + QUuid::createUuid().toString(QUuid::Id128).left(8) + "@example.com";
}

const QHostAddress kHere(QStringLiteral("127.0.0.1"));
const QHostAddress kThere(QStringLiteral("127.0.0.2"));

} // namespace

class AuthLimitsTest : public QObject {
    Q_OBJECT

private slots:
    // The buckets on a clock the test moves: 3 attempts per address, 5 per account, in 60 s.
    void throttleLimitsAndRecovery() {
        qint64 now = 0;
        AuthThrottle throttle({60, 3, 2, 5}, [&] { return now; });
        using Action = AuthThrottle::Action;
        for (int i = 0; i < 3; ++i)
            QVERIFY(throttle.admitAddress(Action::SignIn, kHere));
        QVERIFY2(!throttle.admitAddress(Action::SignIn, kHere), "the fourth attempt in a burst");
        QVERIFY2(!throttle.admitAddress(Action::SignUp, kHere), "sign-ups share the sign-in bucket");
        QVERIFY2(throttle.admitAddress(Action::Refresh, kHere), "refreshes have a bucket of their own");
        QVERIFY2(throttle.admitAddress(Action::SignIn, kThere), "another address is not held back");
        QVERIFY2(!throttle.admitAddress(Action::SignIn, QHostAddress("::ffff:127.0.0.1")),
                 "the same address written as IPv6");

        now += 20'000; // a third of the window gives back one attempt
        QVERIFY(throttle.admitAddress(Action::SignIn, kHere));
        QVERIFY(!throttle.admitAddress(Action::SignIn, kHere));
        now += 60'000; // a whole window gives back all of them
        for (int i = 0; i < 3; ++i)
            QVERIFY(throttle.admitAddress(Action::SignIn, kHere));

        for (int i = 0; i < 5; ++i) {
            QVERIFY(throttle.accountOpen(Action::SignIn, "owner@example.com"));
            throttle.chargeAccount(Action::SignIn, "owner@example.com");
        }
        QVERIFY2(!throttle.accountOpen(Action::SignIn, "owner@example.com"),
                 "failures spread over addresses");
        QVERIFY(throttle.accountOpen(Action::SignIn, "someone@example.com"));
        QVERIFY2(throttle.accountOpen(Action::Refresh, "owner@example.com"), "each action counts apart");
        now += 60'000;
        QVERIFY(throttle.accountOpen(Action::SignIn, "owner@example.com"));
    }

    void throttleForgetsIdleAddresses() {
        qint64 now = 0;
        AuthThrottle throttle({60, 1, 1, 1}, [&] { return now; });
        QVERIFY(throttle.admitAddress(AuthThrottle::Action::SignIn, kHere));
        // Many other addresses later, the first one is still held back while its window lasts...
        for (quint32 i = 0; i < 5000; ++i)
            throttle.admitAddress(AuthThrottle::Action::SignIn, QHostAddress(0x0a000000u + i));
        QVERIFY(!throttle.admitAddress(AuthThrottle::Action::SignIn, kHere));
        // ...and free once it is over, however many addresses came and went.
        now += 61'000;
        for (quint32 i = 0; i < 5000; ++i)
            throttle.admitAddress(AuthThrottle::Action::SignIn, QHostAddress(0x0b000000u + i));
        QVERIFY(throttle.admitAddress(AuthThrottle::Action::SignIn, kHere));
    }

    void hashingGateBoundsWork() {
        HashingGate gate(1, 1, std::chrono::seconds(30));
        std::optional<HashingGate::Pass> first(gate.enter());
        QVERIFY(bool(*first));
        // One may wait; it gets the slot as soon as the first is done.
        bool waitedAndPassed = false;
        std::thread waiter([&] { waitedAndPassed = bool(gate.enter()); });
        QTRY_COMPARE(gate.waiting(), 1);
        QVERIFY2(!gate.enter(), "a full queue refuses at once");
        first.reset();
        waiter.join();
        QVERIFY(waitedAndPassed);
        QVERIFY(bool(gate.enter()));
    }

    // With TAVREL_SIGN_IN_LIMIT=4 and TAVREL_ACCOUNT_LIMIT=8 (see CMakeLists.txt).
    void signInFloodFromOneAddress() {
        const QString email = freshEmail("owner");
        const Reply created = post("127.0.0.3", "/auth/v1/signup",
                                   QJsonObject{{"email", email},
                                               {"password", "correct horse"},
                                               {"data", QJsonObject{{"display_name", "Owner"},
                                                                    {"age_confirmed", "true"},
                                                                    {"rules_accepted", "true"}}}});
        QCOMPARE(created.status, 200);

        int refusedAt = 0;
        for (int attempt = 1; attempt <= 6 && !refusedAt; ++attempt) {
            const Reply r =
                post("127.0.0.1", "/auth/v1/token?grant_type=password", credentials(email, "wrong horse"));
            if (r.status == 429) {
                refusedAt = attempt;
                QCOMPARE(r.json, (QJsonObject{{"code", "over_request_rate_limit"},
                                              {"message", "Request rate limit reached"}}));
                QCOMPARE(r.header("x-sb-error-code"), QByteArray("over_request_rate_limit"));
            } else {
                QCOMPARE(r.status, 400);
                QCOMPARE(r.json.value("code").toString(), QStringLiteral("invalid_credentials"));
            }
        }
        QCOMPARE(refusedAt, 5);
        // The right password from the same address is refused too: the address is spent.
        QCOMPARE(post("127.0.0.1", "/auth/v1/token?grant_type=password", credentials(email, "correct horse"))
                     .status,
                 429);
        // Without the version header the refusal takes the older shape.
        QCOMPARE(post("127.0.0.1", "/auth/v1/signup", credentials(freshEmail("late"), "correct horse"), false)
                     .json,
                 (QJsonObject{{"code", 429},
                              {"error_code", "over_request_rate_limit"},
                              {"msg", "Request rate limit reached"}}));

        const Reply owner =
            post("127.0.0.2", "/auth/v1/token?grant_type=password", credentials(email, "correct horse"));
        QCOMPARE(owner.status, 200);
        QVERIFY(!owner.json.value("access_token").toString().isEmpty());
    }

    // Refreshing cost no hash, but has its own limit per address (TAVREL_REFRESH_LIMIT=3).
    void refreshFlood() {
        const QString email = freshEmail("refresher");
        Reply r = post("127.0.0.4", "/auth/v1/signup",
                       QJsonObject{{"email", email},
                                   {"password", "correct horse"},
                                   {"data", QJsonObject{{"display_name", "Refresher"},
                                                        {"age_confirmed", "true"},
                                                        {"rules_accepted", "true"}}}});
        QCOMPARE(r.status, 200);
        for (int i = 0; i < 3; ++i) {
            r = post("127.0.0.4", "/auth/v1/token?grant_type=refresh_token",
                     QJsonObject{{"refresh_token", r.json.value("refresh_token")}});
            QCOMPARE(r.status, 200);
        }
        const QJsonValue lastToken = r.json.value("refresh_token");
        QCOMPARE(post("127.0.0.4", "/auth/v1/token?grant_type=refresh_token",
                      QJsonObject{{"refresh_token", lastToken}})
                     .status,
                 429);
        // The refused refresh did not use the token up.
        QCOMPARE(post("127.0.0.5", "/auth/v1/token?grant_type=refresh_token",
                      QJsonObject{{"refresh_token", lastToken}})
                     .status,
                 200);
    }
};

QTEST_GUILESS_MAIN(AuthLimitsTest)
#include "tst_auth_limits.moc"
