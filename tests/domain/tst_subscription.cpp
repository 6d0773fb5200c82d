// A listener registration ends exactly once, whether cancelled, moved over or destroyed.

#include "Subscription.h"

#include <QTest>

using namespace tavrel;

class SubscriptionTest : public QObject {
    Q_OBJECT

private slots:
    void cancelsOnceWhicheverWayItEnds() {
        int cancels = 0;
        {
            Subscription s([&] { ++cancels; });
            QVERIFY(s.active());
            s.cancel();
            s.cancel();
            QVERIFY(!s.active());
        }
        QCOMPARE(cancels, 1);

        cancels = 0;
        {
            Subscription a([&] { ++cancels; });
            Subscription b(std::move(a));
            QVERIFY(!a.active());
            QCOMPARE(cancels, 0);
        }
        QCOMPARE(cancels, 1);

        int first = 0;
        int second = 0;
        {
            Subscription a([&] { ++first; });
            a = Subscription([&] { ++second; });
            QCOMPARE(first, 1);
            QCOMPARE(second, 0);
            a = std::move(a);
            QCOMPARE(second, 0);
        }
        QCOMPARE(second, 1);

        Subscription empty;
        empty.cancel();
        QVERIFY(!empty.active());
    }
};

QTEST_GUILESS_MAIN(SubscriptionTest)
#include "tst_subscription.moc"
