// The epoll event loop the service and its realtime sockets run on: posted events from other threads
// always wake it, timers keep Qt's rules, and many sockets are served.
#include "EpollEventDispatcher.h"

#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace tavrel::service;

class EventDispatcherTest : public QObject {
    Q_OBJECT

private slots:
    void runsOnEpoll() { QVERIFY(qobject_cast<EpollEventDispatcher*>(QAbstractEventDispatcher::instance())); }

    void postedEventsFromOtherThreadsAlwaysWake() {
        // The loop runs with no timer at all, so only the wake-ups of the posting threads can move it: a
        // single lost one leaves it asleep, and the watchdog ends the test.
        constexpr int threads = 4, each = 20000;
        std::atomic_int delivered = 0;
        QEventLoop loop;
        std::atomic_bool done = false;
        std::thread watchdog([&] {
            for (int i = 0; i < 600 && !done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!done)
                qFatal("only %d of %d posted calls arrived: a wake-up was lost", delivered.load(),
                       threads * each);
        });
        std::vector<std::thread> posters;
        for (int t = 0; t < threads; ++t)
            posters.emplace_back([&] {
                for (int i = 0; i < each; ++i) {
                    QMetaObject::invokeMethod(
                        &loop,
                        [&] {
                            if (++delivered == threads * each)
                                loop.quit();
                        },
                        Qt::QueuedConnection);
                    if (i % 1000 == 0)
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            });
        loop.exec();
        done = true;
        for (auto& p : posters)
            p.join();
        watchdog.join();
        QCOMPARE(delivered.load(), threads * each);
    }

    void timersKeepQtsRules() {
        int ticks = 0, singles = 0, nestedEntries = 0;
        QTimer repeating;
        repeating.setInterval(5);
        connect(&repeating, &QTimer::timeout, this, [&] {
            if (++ticks == 10)
                repeating.stop();
        });
        QTimer nesting;
        nesting.setInterval(1);
        connect(&nesting, &QTimer::timeout, this, [&] {
            // A handler that runs an event loop of its own is not entered again meanwhile.
            if (++nestedEntries > 1)
                return;
            QEventLoop inner;
            QTimer::singleShot(40, &inner, &QEventLoop::quit);
            inner.exec();
            nesting.stop();
        });
        QTimer::singleShot(20, this, [&] { ++singles; });
        repeating.start();
        nesting.start();
        QTRY_COMPARE_WITH_TIMEOUT(ticks, 10, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(singles, 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!nesting.isActive(), 5000);
        QCOMPARE(nestedEntries, 1);
        QTest::qWait(50);
        QCOMPARE(ticks, 10);
        QCOMPARE(singles, 1);
        QTimer pending;
        pending.start(10000);
        QVERIFY(pending.remainingTime() > 9000);
    }

    void servesManySockets() {
        // Echo over loopback for a few hundred connections, twice, so descriptors are closed and reused.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        connect(&server, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [s] { s->write(s->readAll()); });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        for (int round = 0; round < 2; ++round) {
            constexpr int count = 300;
            std::vector<std::unique_ptr<QTcpSocket>> clients;
            std::vector<QByteArray> echoed(count);
            for (int i = 0; i < count; ++i) {
                auto c = std::make_unique<QTcpSocket>();
                QTcpSocket* raw = c.get();
                const QByteArray payload = QByteArray(1024, char('a' + i % 26));
                connect(raw, &QTcpSocket::connected, raw, [raw, payload] { raw->write(payload); });
                connect(raw, &QTcpSocket::readyRead, raw,
                        [raw, &echoed, i] { echoed[size_t(i)] += raw->readAll(); });
                raw->connectToHost(QHostAddress::LocalHost, server.serverPort());
                clients.push_back(std::move(c));
            }
            QTRY_VERIFY_WITH_TIMEOUT(std::all_of(echoed.begin(), echoed.end(),
                                                 [](const QByteArray& e) { return e.size() == 1024; }),
                                     20000);
            for (int i = 0; i < count; ++i)
                QCOMPARE(echoed[size_t(i)], QByteArray(1024, char('a' + i % 26)));
        }
    }
};

int main(int argc, char** argv) {
    QCoreApplication::setEventDispatcher(new EpollEventDispatcher);
    QCoreApplication app(argc, argv);
    EventDispatcherTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_event_dispatcher.moc"
