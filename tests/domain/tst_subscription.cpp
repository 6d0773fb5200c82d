// A listener registration ends exactly once, whether cancelled, moved over or destroyed; so does a
// voice session, which carries nothing once it has left.

#include "Subscription.h"
#include "VoiceSession.h"

#include <QTest>

using namespace tavrel;

class SubscriptionTest : public QObject {
    Q_OBJECT

private slots:
    // Covers a double cancel, move construction, move assignment over a live subscription,
    // self-move, and a default-constructed subscription.
    void cancelsOnceWhicheverWayItEnds() {
        int cancels = 0;
        {
            Subscription s([&] { ++cancels; });
            QVERIFY(s.active());
            s.cancel();
            // The second cancel is a no-op, and destruction at the end of the scope does not
            // cancel again.
            s.cancel();
            QVERIFY(!s.active());
        }
        QCOMPARE(cancels, 1);

        cancels = 0;
        {
            Subscription a([&] { ++cancels; });
            // The callback moves with the object: a becomes inactive, and the cancel runs once,
            // when b is destroyed.
            Subscription b(std::move(a));
            QVERIFY(!a.active());
            QCOMPARE(cancels, 0);
        }
        QCOMPARE(cancels, 1);

        int first = 0;
        int second = 0;
        {
            Subscription a([&] { ++first; });
            // Assigning over a live subscription cancels the old one at once, so first becomes 1.
            a = Subscription([&] { ++second; });
            QCOMPARE(first, 1);
            QCOMPARE(second, 0);
            // Self-move must neither cancel nor drop the callback. second stays 0 here and becomes
            // 1 only at scope end.
            a = std::move(a);
            QCOMPARE(second, 0);
        }
        QCOMPARE(second, 1);

        // A default-constructed subscription has nothing to cancel.
        Subscription empty;
        empty.cancel();
        QVERIFY(!empty.active());
    }

    void voiceSessionLeavesOnceWhicheverWayItEnds() {
        int leaves = 0;
        QStringList sent;
        // Each call gives a fresh session that records target ids in sent and counts leaves.
        const auto session = [&] {
            return VoiceSession([&](const QString& toId, const VoiceSignal&) { sent << toId; },
                                [&] { ++leaves; });
        };
        {
            VoiceSession s = session();
            s.send(QStringLiteral("a"), {});
            s.leave();
            s.leave();
            // A send after leave is dropped, so sent stays {"a"}.
            s.send(QStringLiteral("b"), {});
            QVERIFY(!s.active());
        }
        QCOMPARE(leaves, 1);
        QCOMPARE(sent, QStringList{"a"});

        leaves = 0;
        {
            VoiceSession a = session();
            VoiceSession b(std::move(a));
            QVERIFY(!a.active());
            a.send(QStringLiteral("c"), {});
            QCOMPARE(leaves, 0);
            // Assigning a new session into b makes the moved-over session leave. The new one
            // leaves at scope end, for a total of 2.
            b = session();
            QCOMPARE(leaves, 1); // the session moved over left
        }
        QCOMPARE(leaves, 2);
        QCOMPARE(sent, QStringList{"a"});

        // A default session ignores both send and leave.
        VoiceSession empty;
        empty.send(QStringLiteral("d"), {});
        empty.leave();
        QVERIFY(!empty.active());
    }
};

QTEST_GUILESS_MAIN(SubscriptionTest)
#include "tst_subscription.moc"
