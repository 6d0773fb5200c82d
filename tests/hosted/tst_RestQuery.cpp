// How a RestQuery turns into an address, headers and body: every value stays one value.

#include "RestQuery.h"
#include "TestMain.h"

#include <QJsonArray>
#include <QTest>
#include <QUrl>

#include <functional>

using namespace tavrel::hosted;

namespace {

using Pairs = QList<std::pair<QString, QString>>;

// The query's parameters as the service reads them: split at '&' and '=', then decoded.
Pairs decodedParameters(const QByteArray& encoded) {
    Pairs pairs;
    for (const QByteArray& part : encoded.split('&')) {
        // Empty pieces are skipped, so an empty query such as a procedure's gives no pairs and
        // matches an empty Pairs.
        if (part.isEmpty())
            continue;
        // Splits at the first '='. Because values are percent-encoded, a raw '=' or '&' here can
        // only be a separator. QUrl::fromPercentEncoding leaves '+' as it is, which is why
        // parameters() checks for a raw '+' separately.
        const int eq = part.indexOf('=');
        pairs.append({QUrl::fromPercentEncoding(part.left(eq)), QUrl::fromPercentEncoding(part.mid(eq + 1))});
    }
    return pairs;
}

// Finds the first header whose name matches exactly, case included. An absent header gives an
// empty QByteArray, which is what the data rows use for "no such header".
QByteArray header(const RestQuery& query, const QByteArray& name) {
    for (const auto& [key, value] : query.headers()) {
        if (key == name)
            return value;
    }
    return {};
}

} // namespace

// Registering these types lets the data rows carry a query builder and an expected pair list
// through QFETCH.
Q_DECLARE_METATYPE(std::function<RestQuery()>)
Q_DECLARE_METATYPE(Pairs)

class RestQueryTest : public QObject {
    Q_OBJECT

private slots:
    // Each row holds a function that builds the query, so the query is only built inside the test
    // function where the checks run.
    void parameters_data() {
        QTest::addColumn<std::function<RestQuery()>>("build");
        QTest::addColumn<QString>("path");
        QTest::addColumn<Pairs>("expected");

        // The expected pairs show several rules. Whitespace and the newline in select are removed
        // outside quotes, filters keep the order they were called in, the two order calls join
        // into one parameter with a default "asc", and "order" comes out after "limit" whatever
        // the call order.
        QTest::newRow("select with embeds, filters, order, limit")
            << std::function<RestQuery()>([] {
                   return RestQuery::from("messages")
                       .select("id, content,\n author:profiles!messages_author_id_fkey(id, display_name)")
                       .eq("channel_id", "c1")
                       .isNull("deleted_at")
                       .lt("created_at", "2026-03-02T12:00:00.000+00:00")
                       .order("position")
                       .order("name", Order::Descending)
                       .limit(40);
               })
            << "messages"
            << Pairs{{"select", "id,content,author:profiles!messages_author_id_fkey(id,display_name)"},
                     {"channel_id", "eq.c1"},
                     {"deleted_at", "is.null"},
                     {"created_at", "lt.2026-03-02T12:00:00.000+00:00"},
                     {"limit", "40"},
                     {"order", "position.asc,name.desc"}};
        // '&', '=', '#', '+' and '%' inside a value must all be percent-encoded. Decoding then
        // gives back one pair whose value, after "eq.", is exactly the input.
        QTest::newRow("a value that looks like more parameters stays one value")
            << std::function<RestQuery()>(
                   [] { return RestQuery::from("servers").eq("name", "Den&owner_id=eq.x#frag + 100%"); })
            << "servers" << Pairs{{"name", "eq.Den&owner_id=eq.x#frag + 100%"}};
        // Every element is put in double quotes, with inner quotes and backslashes escaped by a
        // backslash. For example, back\slash becomes "back\\slash". Commas and parentheses stay as
        // they are inside the quotes, and the second "plain" is dropped while the order of first
        // appearances is kept.
        QTest::newRow("in-list elements are quoted and escaped, duplicates dropped")
            << std::function<RestQuery()>([] {
                   return RestQuery::from("servers").in(
                       "name", {"a,b", "say \"hi\"", "x(y)", "back\\slash", "plain", "plain"});
               })
            << "servers"
            << Pairs{{"name", "in.(\"a,b\",\"say \\\"hi\\\"\",\"x(y)\",\"back\\\\slash\",\"plain\")"}};
        QTest::newRow("select keeps spaces inside double quotes")
            << std::function<RestQuery()>([] { return RestQuery::from("t").select("\"odd name\", b"); })
            << "t" << Pairs{{"select", "\"odd name\",b"}};
        // The columns list is the union of keys over all rows, each key quoted. QJsonObject keeps
        // its keys sorted, so the first row gives can_view then channel_id, and the second row
        // adds only category_id, giving "can_view","channel_id","category_id".
        QTest::newRow("a list insert names every column of every row") << std::function<RestQuery()>([] {
            return RestQuery::from("channel_access")
                .insert(QJsonArray{QJsonObject{{"channel_id", "c"}, {"can_view", true}},
                                   QJsonObject{{"category_id", "k"}, {"can_view", false}}});
        }) << "channel_access" << Pairs{{"columns", "\"can_view\",\"channel_id\",\"category_id\""}};
        // A procedure's path is prefixed with "rpc/" and it has no query parameters.
        QTest::newRow("procedure") << std::function<RestQuery()>([] {
            return RestQuery::rpc("create_server", QJsonObject{{"server_name", "Den"}});
        }) << "rpc/create_server" << Pairs{};
    }
    void parameters() {
        QFETCH(std::function<RestQuery()>, build);
        QFETCH(QString, path);
        QFETCH(Pairs, expected);
        const RestQuery query = build();
        QCOMPARE(query.path(), path);
        // The pair lists are compared in order, so the order of parameters is part of what is
        // checked, not only their set.
        QCOMPARE(decodedParameters(query.encodedQuery()), expected);
        // Nothing in the encoded query can be read as a space or cut it short.
        QVERIFY(!query.encodedQuery().contains('+'));
        QVERIFY(!query.encodedQuery().contains('#'));
    }

    // An empty QByteArray in the prefer or body column means that header or body must be absent.
    void headersAndBodies_data() {
        QTest::addColumn<std::function<RestQuery()>>("build");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("accept");
        QTest::addColumn<QByteArray>("prefer");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("list read") << std::function<RestQuery()>([] {
            return RestQuery::from("servers").select("*");
        }) << QByteArray("GET") << QByteArray("application/json")
                                   << QByteArray() << QByteArray();
        // single() changes Accept to the object media type, so the service answers with one object
        // instead of an array.
        QTest::newRow("single read") << std::function<RestQuery()>([] {
            return RestQuery::from("servers").select("*").eq("id", "1").single();
        }) << QByteArray("GET") << QByteArray("application/vnd.pgrst.object+json")
                                     << QByteArray() << QByteArray();
        // A write followed by select asks the service to return the written row through
        // "return=representation". Without the select, as in the next row, no Prefer header is
        // sent.
        QTest::newRow("insert reading back") << std::function<RestQuery()>([] {
            return RestQuery::from("blocks").insert(QJsonObject{{"blocked_id", "b"}}).select("id").single();
        }) << QByteArray("POST") << QByteArray("application/vnd.pgrst.object+json")
                                             << QByteArray("return=representation")
                                             << QByteArray("{\"blocked_id\":\"b\"}");
        QTest::newRow("insert without reading back") << std::function<RestQuery()>([] {
            return RestQuery::from("blocks").insert(QJsonObject{{"blocked_id", "b"}});
        }) << QByteArray("POST") << QByteArray("application/json")
                                                     << QByteArray() << QByteArray("{\"blocked_id\":\"b\"}");
        // An upsert is a POST whose Prefer header asks the service to merge with an existing row
        // of the same key.
        QTest::newRow("upsert") << std::function<RestQuery()>([] {
            return RestQuery::from("feedback_votes").upsert(QJsonObject{{"value", 1}});
        }) << QByteArray("POST") << QByteArray("application/json")
                                << QByteArray("resolution=merge-duplicates") << QByteArray("{\"value\":1}");
        // A JSON null stays in the PATCH body as null, so the column is cleared and not left out
        // of the update.
        QTest::newRow("update") << std::function<RestQuery()>([] {
            return RestQuery::from("servers").update(QJsonObject{{"name", QJsonValue::Null}}).eq("id", "1");
        }) << QByteArray("PATCH")
                                << QByteArray("application/json") << QByteArray()
                                << QByteArray("{\"name\":null}");
        QTest::newRow("delete") << std::function<RestQuery()>([] {
            return RestQuery::from("blocks").remove().eq("blocked_id", "b");
        }) << QByteArray("DELETE")
                                << QByteArray("application/json") << QByteArray() << QByteArray();
    }
    void headersAndBodies() {
        QFETCH(std::function<RestQuery()>, build);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, accept);
        QFETCH(QByteArray, prefer);
        QFETCH(QByteArray, body);
        const RestQuery query = build();
        QCOMPARE(query.method(), method);
        QCOMPARE(header(query, "Accept"), accept);
        QCOMPARE(header(query, "Prefer"), prefer);
        QCOMPARE(query.body(), body);
        // A GET names its schema in Accept-Profile, and every other method names it in
        // Content-Profile; both must be "public".
        QCOMPARE(header(query, method == "GET" ? "Accept-Profile" : "Content-Profile"), QByteArray("public"));
    }
};

static const tavrel::test::TestClassRegistration<RestQueryTest> registration;

#include "tst_RestQuery.moc"
