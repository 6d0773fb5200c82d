// Presence coalescing in the protocol's shapes, and the row columns a visibility decision depends on.
#include "RealtimeRoom.h"
#include "RowVisibility.h"
#include "RealtimeTypes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace tavrel::service;

namespace {

QJsonObject parse(const QByteArray& json) {
    return QJsonDocument::fromJson(json).object();
}

QStringList refs(const QJsonObject& byKey, const QString& key) {
    QStringList out;
    for (const auto& m : byKey.value(key).toObject().value("metas").toArray())
        out << m.toObject().value("phx_ref").toString();
    return out;
}

} // namespace

class RealtimePartsTest : public QObject {
    Q_OBJECT

private slots:
    void presenceDiffsAndState() {
        RealtimeRoom room("realtime:roster:s");
        room.track(1, "alice", {{"name", "alice"}}, "r1");
        room.track(2, "bob", {{"name", "bob"}}, "r2");
        room.track(3, "carol", {{"name", "carol"}}, "r3");
        room.untrack(3, "carol"); // joined and left within the window: never announced
        const QJsonObject first = parse(room.takeDiff());
        QCOMPARE(refs(first.value("joins").toObject(), "alice"), QStringList{"r1"});
        QCOMPARE(refs(first.value("joins").toObject(), "bob"), QStringList{"r2"});
        QVERIFY(!first.value("joins").toObject().contains("carol"));
        QCOMPARE(first.value("leaves").toObject(), QJsonObject{});
        QVERIFY(!room.hasPendingDiff());

        // A socket that tracks again leaves its old entry and joins with a new one that names the old.
        room.track(1, "alice", {{"name", "alice"}, {"away", true}}, "r4");
        room.untrack(2, "bob");
        const QJsonObject second = parse(room.takeDiff());
        const QJsonObject joined =
            second.value("joins").toObject().value("alice").toObject().value("metas")[0].toObject();
        QCOMPARE(joined.value("phx_ref").toString(), QStringLiteral("r4"));
        QCOMPARE(joined.value("phx_ref_prev").toString(), QStringLiteral("r1"));
        QCOMPARE(joined.value("away").toBool(), true);
        QCOMPARE(refs(second.value("leaves").toObject(), "alice"), QStringList{"r1"});
        QCOMPARE(refs(second.value("leaves").toObject(), "bob"), QStringList{"r2"});

        // Two sockets of one person under one key; the state lists both, without phx_ref_prev.
        room.track(5, "alice", {{"name", "alice"}}, "r5");
        const QJsonObject state = parse(room.state());
        QCOMPARE(state.keys(), QStringList{"alice"});
        QCOMPARE(refs(state, "alice"), (QStringList{"r4", "r5"}));
        QVERIFY(!state.value("alice").toObject().value("metas")[0].toObject().contains("phx_ref_prev"));
        // Shrinking the room's tables after a wave of leaves changes nothing it says.
        room.squeeze();
        QCOMPARE(parse(room.state()), state);
        // Replaced before it was announced: only the newest entry is ever heard of.
        room.track(5, "alice", {{"name", "alice"}, {"n", 2}}, "r6");
        room.squeeze(); // the pending diff and a state no longer current survive it
        QCOMPARE(refs(parse(room.state()), "alice"), (QStringList{"r4", "r6"}));
        const QJsonObject third = parse(room.takeDiff());
        QCOMPARE(refs(third.value("joins").toObject(), "alice"), QStringList{"r6"});
        QCOMPARE(third.value("leaves").toObject(), QJsonObject{});
    }

    void wireFrames_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("headerSize");
        // The three length forms of a WebSocket frame, at their edges.
        for (const auto& [length, header] :
             {std::pair{0, 2}, {125, 2}, {126, 4}, {65535, 4}, {65536, 10}, {300000, 10}})
            QTest::addRow("%d bytes", length) << length << header;
    }

    void wireFrames() {
        QFETCH(int, length);
        QFETCH(int, headerSize);
        // `length` bytes of UTF-8, with a two-byte character where there is room: the length counts bytes.
        const QString text =
            length >= 2 ? QStringLiteral("\u00e9") + QString(length - 2, QChar('x')) : QString(length, QChar('x'));
        const QByteArray payload = text.toUtf8();
        const QByteArray wire = frames::wire(text);
        QCOMPARE(quint8(wire[0]), quint8(0x81)); // one final text frame, unmasked
        quint64 size = quint8(wire[1]) & 0x7f;
        QVERIFY(!(quint8(wire[1]) & 0x80));
        if (size == 126)
            size = quint64(quint8(wire[2])) << 8 | quint8(wire[3]);
        else if (size == 127) {
            size = 0;
            for (int i = 2; i < 10; ++i)
                size = size << 8 | quint8(wire[i]);
        }
        QCOMPARE(wire.size(), headerSize + payload.size());
        QCOMPARE(size, quint64(payload.size()));
        QCOMPARE(wire.mid(headerSize), payload);
    }

    void policyColumns_data() {
        QTest::addColumn<QByteArray>("tree");
        QTest::addColumn<QList<int>>("columns");
        // channel_id IN (SELECT visible_channel_ids()): the sub-query's own column 1 is not the row's.
        QTest::newRow("column in a sub-query test")
            << QByteArray(
                   "{SUBLINK :subLinkType 2 :testexpr {OPEXPR :opno 2972 :args ({VAR :varno 1 :varattno 2 "
                   ":vartype 2950 :vartypmod -1 :varcollid 0 :varlevelsup 0 :varnosyn 1 :varattnosyn 2 "
                   ":location 42} {PARAM :paramkind 2}) :location -1} :subselect {QUERY :commandType 1 "
                   ":targetList ({TARGETENTRY :expr {VAR :varno 1 :varattno 1 :vartype 2950 :vartypmod -1 "
                   ":varcollid 0 :varlevelsup 0 :varnosyn 1 :varattnosyn 1 :location -1}})}}")
            << QList<int>{2};
        QTest::newRow("the row reached from inside a sub-query")
            << QByteArray(
                   "{SUBLINK :subselect {QUERY :jointree {FROMEXPR :quals {OPEXPR :args ({VAR :varno 1 "
                   ":varattno 3 :vartype 2950 :vartypmod -1 :varcollid 0 :varlevelsup 0 :location -1} {VAR "
                   ":varno 1 :varattno 4 :vartype 2950 :vartypmod -1 :varcollid 0 :varlevelsup 1 :location "
                   "-1})}}}}")
            << QList<int>{4};
        QTest::newRow("function of three columns")
            << QByteArray(
                   "{FUNCEXPR :funcid 1 :args ({VAR :varno 1 :varattno 2 :varlevelsup 0} {VAR :varno 1 "
                   ":varattno 1 :varlevelsup 0} {VAR :varno 1 :varattno 7 :varlevelsup 0})}")
            << QList<int>{1, 2, 7};
        QTest::newRow("whole row") << QByteArray(
                                          "{FUNCEXPR :args ({VAR :varno 1 :varattno 0 :varlevelsup 0})}")
                                   << QList<int>{0};
        QTest::newRow("escaped braces in a name")
            << QByteArray(
                   "{ALIAS :aliasname a\\{b\\} :colnames <>} {VAR :varno 1 :varattno 5 :varlevelsup 0}")
            << QList<int>{5};
        QTest::newRow("a node it cannot read")
            << QByteArray("{VAR :varno x :varattno 5 :varlevelsup 0}") << QList<int>{0};
    }
    void policyColumns() {
        QFETCH(QByteArray, tree);
        QFETCH(QList<int>, columns);
        QList<int> found = RowVisibility::policyColumns(tree).values();
        std::sort(found.begin(), found.end());
        QCOMPARE(found, columns);
    }
};

QTEST_GUILESS_MAIN(RealtimePartsTest)
#include "tst_realtime_parts.moc"
