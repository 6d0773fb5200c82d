#include "EngineFixture.h"

#include <QTest>

using namespace tavrel;
using namespace tavrel::testing;

namespace {
constexpr int connectMs = 15000;
}

class VoiceMeshTest : public QObject {
    Q_OBJECT
private slots:
    void twoEnginesHearEachOther();
};

void VoiceMeshTest::twoEnginesHearEachOther() {
    People people;
    Person& a = people.add(idA, QStringLiteral("Ada"), 440);
    Person& b = people.add(idB, QStringLiteral("Bo"), 660);
    a.open();
    b.open();
    a.engine->join();
    b.engine->join();
    QTRY_VERIFY_WITH_TIMEOUT(a.engine->joined() && b.engine->joined(), connectMs);
    QTRY_VERIFY_WITH_TIMEOUT(a.heard.hears(idB, 660) && b.heard.hears(idA, 440), connectMs);
    QCOMPARE(a.heard.share(idB, 440) < 0.05, true);
    QCOMPARE(a.engine->errorLine(), QString());
    QCOMPARE(b.engine->errorLine(), QString());
}

QTEST_GUILESS_MAIN(VoiceMeshTest)
#include "tst_VoiceMesh.moc"
