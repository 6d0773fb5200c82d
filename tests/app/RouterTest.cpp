// Screen addresses: the route table in order, "*" to "/", replace-on-redirect, the query as a form
// reads it, and start addresses from the command line and from "tavrelchat:" links.

#include "Router.h"
#include "StartAddress.h"
#include "TestMain.h"

#include <QSignalSpy>
#include <QTest>

using namespace tavrel;

// Each slot is a Qt Test case; a slot with a _data twin runs once per newRow, reading that row's
// columns through QFETCH.
class RouterTest : public QObject {
    Q_OBJECT

private slots:
    // Each row gives the address pushed, the address the router then reports, the route name,
    // whether that route is gated, and its decoded path parameters; the query takes no part in
    // matching, as the login with join row shows.
    void matchesTheRouteTable_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("expectedAddress");
        QTest::addColumn<QString>("route");
        QTest::addColumn<bool>("gated");
        QTest::addColumn<QVariantMap>("params");

        const QVariantMap none;
        QTest::newRow("login") << "/login"
                               << "/login"
                               << "login" << false << none;
        QTest::newRow("login with join") << "/login?join=GROVE123"
                                         << "/login?join=GROVE123"
                                         << "login" << false << none;
        QTest::newRow("signup") << "/signup"
                                << "/signup"
                                << "signup" << false << none;
        QTest::newRow("rules") << "/rules"
                               << "/rules"
                               << "rules" << false << none;
        QTest::newRow("index") << "/"
                               << "/"
                               << "index" << true << none;
        QTest::newRow("server") << "/s/abc"
                                << "/s/abc"
                                << "server" << true << QVariantMap{{"serverId", "abc"}};
        QTest::newRow("channel") << "/s/abc/c/def"
                                 << "/s/abc/c/def"
                                 << "channel" << true
                                 << QVariantMap{{"serverId", "abc"}, {"channelId", "def"}};
        // The parameter is percent-decoded to "a b", while the reported address stays encoded.
        QTest::newRow("encoded id") << "/s/a%20b"
                                    << "/s/a%20b"
                                    << "server" << true << QVariantMap{{"serverId", "a b"}};
        // A path without a leading slash is read from the root and reported with one added.
        QTest::newRow("relative to root") << "s/abc"
                                          << "/s/abc"
                                          << "server" << true << QVariantMap{{"serverId", "abc"}};
        QTest::newRow("trailing slash") << "/login/"
                                        << "/login/"
                                        << "login" << false << none;
        QTest::newRow("feedback") << "/feedback"
                                  << "/feedback"
                                  << "feedback" << true << none;
        QTest::newRow("notices") << "/notices"
                                 << "/notices"
                                 << "notices" << true << none;
        QTest::newRow("admin") << "/admin"
                               << "/admin"
                               << "admin" << true << none;
        // /index.html is not a route of its own; like any unknown address it is redirected to /
        // and reported there.
        QTest::newRow("host page") << "/index.html"
                                   << "/"
                                   << "index" << true << none;
        QTest::newRow("unknown") << "/nowhere"
                                 << "/"
                                 << "index" << true << none;
        // /s/ has an empty server id, so the server pattern fails and the address falls back to /.
        QTest::newRow("missing server id") << "/s/"
                                           << "/"
                                           << "index" << true << none;
        // Five segments go past the channel pattern's depth, so nothing matches and the router
        // lands on /.
        QTest::newRow("too deep") << "/s/a/c/b/x"
                                  << "/"
                                  << "index" << true << none;
        QTest::newRow("empty") << ""
                               << "/"
                               << "index" << true << none;
    }

    void matchesTheRouteTable() {
        QFETCH(QString, address);
        QFETCH(QString, expectedAddress);
        QFETCH(QString, route);
        QFETCH(bool, gated);
        QFETCH(QVariantMap, params);

        // Starting away from / means the rows that expect / pass only if the push really moved the
        // router there.
        Router router(QStringLiteral("/rules"));
        router.push(address);
        QCOMPARE(router.address(), expectedAddress);
        QCOMPARE(router.route(), route);
        QCOMPARE(router.gated(), gated);
        QCOMPARE(router.params(), params);
    }

    // History is a list of addresses: push appends, replace overwrites the last entry, and back
    // pops one step until only the first entry remains.
    void keepsHistoryAndReplacesOnRedirect() {
        Router router;
        QCOMPARE(router.history(), QStringList{"/"});
        router.push(QStringLiteral("/login"));
        router.push(QStringLiteral("/rules"));
        QCOMPARE(router.history(), (QStringList{"/", "/login", "/rules"}));

        router.replace(QStringLiteral("/signup"));
        QCOMPARE(router.history(), (QStringList{"/", "/login", "/signup"}));

        // Moving to an unknown address and being redirected comes to one step at "/".
        router.push(QStringLiteral("/index.html"));
        QCOMPARE(router.history(), (QStringList{"/", "/login", "/signup", "/"}));
        // Replacing / with an unknown address redirects back to /, so the history is left as it
        // was.
        router.replace(QStringLiteral("/nowhere"));
        QCOMPARE(router.history(), (QStringList{"/", "/login", "/signup", "/"}));

        // From [/, /login, /signup, /], back goes to /signup, then /login, then /; a fourth back
        // returns false because the first entry is never removed.
        QVERIFY(router.back());
        QCOMPARE(router.address(), QStringLiteral("/signup"));
        QCOMPARE(router.route(), QStringLiteral("signup"));
        QVERIFY(router.back());
        QVERIFY(router.back());
        QVERIFY(!router.back());
        QCOMPARE(router.address(), QStringLiteral("/"));

        // An unknown start address is redirected too, leaving a one-entry history.
        Router unknownStart(QStringLiteral("/index.html"));
        QCOMPARE(unknownStart.history(), QStringList{"/"});
    }

    // Three moves give two signals: the push to /login and the first replace each change the
    // address, while replacing with the same address emits nothing.
    void announcesEveryMove() {
        Router router;
        QSignalSpy changed(&router, &Router::changed);
        router.push(QStringLiteral("/login"));
        router.replace(QStringLiteral("/login?join=A"));
        router.replace(QStringLiteral("/login?join=A"));
        QCOMPARE(changed.count(), 2);
    }

    // Query values are decoded as HTML form data, which is why + reads as a space but %2B as a
    // plus.
    void readsTheQueryAsAFormWould_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QVariantMap>("query");

        QTest::newRow("none") << "/login" << QVariantMap{};
        QTest::newRow("one") << "/login?join=GROVE123" << QVariantMap{{"join", "GROVE123"}};
        QTest::newRow("plus is a space") << "/login?join=a+b" << QVariantMap{{"join", "a b"}};
        QTest::newRow("encoded plus") << "/login?join=a%2Bb" << QVariantMap{{"join", "a+b"}};
        QTest::newRow("first of repeated keys") << "/login?join=A&join=B" << QVariantMap{{"join", "A"}};
        // A key with no = maps to an empty string, not to a missing entry.
        QTest::newRow("key without value") << "/login?join" << QVariantMap{{"join", ""}};
        // Everything from # on is dropped before the query is split.
        QTest::newRow("fragment cut") << "/login?join=A#top" << QVariantMap{{"join", "A"}};
        QTest::newRow("two keys") << "/signup?x=1&join=Z" << QVariantMap{{"x", "1"}, {"join", "Z"}};
    }

    void readsTheQueryAsAFormWould() {
        QFETCH(QString, address);
        QFETCH(QVariantMap, query);
        QCOMPARE(Router::queryOf(address), query);
    }

    // Arguments start with the program name; --open may take its value as the next argument or
    // after =, and other options with their values are passed over.
    void findsTheStartAddress_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("address");

        QTest::newRow("nothing") << QStringList{"tavrelchat"} << "/";
        QTest::newRow("open") << QStringList{"tavrelchat", "--open", "/login?join=GROVE123"}
                              << "/login?join=GROVE123";
        QTest::newRow("open with equals") << QStringList{"tavrelchat", "--open=/rules"} << "/rules";
        QTest::newRow("open among others")
            << QStringList{"tavrelchat", "--data-dir", "/tmp/x", "--open", "/signup"} << "/signup";
        QTest::newRow("app link") << QStringList{"tavrelchat", "tavrelchat://login?join=GROVE123"}
                                  << "/login?join=GROVE123";
        QTest::newRow("app link with path")
            << QStringList{"tavrelchat", "tavrelchat:/signup?join=X"} << "/signup?join=X";
        // --open is preferred even when the app link comes before it.
        QTest::newRow("open wins over a link")
            << QStringList{"tavrelchat", "tavrelchat://signup", "--open", "/rules"} << "/rules";
        // Only the tavrelchat scheme counts as an app link; anything else leaves the start at /.
        QTest::newRow("other links ignored") << QStringList{"tavrelchat", "https://example.com/login"} << "/";
        // A trailing --open with nothing after it is ignored rather than taken as an address.
        QTest::newRow("open without value") << QStringList{"tavrelchat", "--open"} << "/";
    }

    void findsTheStartAddress() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, address);
        QCOMPARE(startAddressFrom(arguments), address);
    }

    void readsAppLinks_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("address"); // empty: not an app link

        QTest::newRow("host form") << "tavrelchat://login?join=GROVE123"
                                   << "/login?join=GROVE123";
        QTest::newRow("path form") << "tavrelchat:/login?join=GROVE123"
                                   << "/login?join=GROVE123";
        QTest::newRow("no slashes") << "tavrelchat:login"
                                    << "/login";
        QTest::newRow("deep") << "tavrelchat://s/abc/c/def"
                              << "/s/abc/c/def";
        // A link with neither host nor path maps to the root.
        QTest::newRow("bare") << "tavrelchat:"
                              << "/";
        // The scheme is compared without regard to case.
        QTest::newRow("capital scheme") << "TavrelChat://rules"
                                        << "/rules";
        // The query is copied as written; %26 stays encoded, so it is not read as a separator.
        QTest::newRow("encoded query kept") << "tavrelchat://login?join=a%26b"
                                            << "/login?join=a%26b";
        // Links in any other scheme, file links included, are not app links.
        QTest::newRow("web link") << "https://tavrelchat.example/login"
                                  << "";
        QTest::newRow("file link") << "file:///etc/passwd"
                                   << "";
    }

    void readsAppLinks() {
        QFETCH(QString, link);
        QFETCH(QString, address);
        // value_or turns the empty optional of a non-app link into the empty string that the data
        // rows expect.
        QCOMPARE(addressFromAppLink(link).value_or(QString()), address);
    }
};

static const tavrel::test::TestClassRegistration<RouterTest> registration;

#include "RouterTest.moc"
