// The epoll event loop the service and its realtime sockets run on: posted events from other threads
// always wake it, timers keep Qt's rules, and many sockets are served.
#include "EpollEventDispatcher.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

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

    void notifierSwitchesWithinOnePassCount() {
        // A socket's notifiers switched on and off between two waits: the state at the wait decides,
        // also when the descriptor was closed and its number given to a new socket meanwhile.
        int a[2], b[2];
        QVERIFY(socketpair(AF_UNIX, SOCK_STREAM, 0, a) == 0);
        int writes = 0, reads = 0;
        auto read = std::make_unique<QSocketNotifier>(a[0], QSocketNotifier::Read);
        auto write = std::make_unique<QSocketNotifier>(a[0], QSocketNotifier::Write);
        connect(write.get(), &QSocketNotifier::activated, this, [&] { ++writes; });

        // Off for a pass, then on: it fires (the socket can take bytes).
        write->setEnabled(false);
        QTest::qWait(20);
        writes = 0;
        write->setEnabled(true);
        QTRY_VERIFY(writes > 0);
        // On and off again: it stays silent.
        write->setEnabled(false);
        writes = 0;
        write->setEnabled(true);
        write->setEnabled(false);
        QTest::qWait(50);
        QCOMPARE(writes, 0);

        // The write notifier switched off, then the socket closed and its number taken again at once.
        write->setEnabled(true);
        write->setEnabled(false);
        write.reset();
        read.reset();
        ::close(a[0]);
        ::close(a[1]);
        QVERIFY(socketpair(AF_UNIX, SOCK_STREAM, 0, b) == 0);
        const int reused = b[0] == a[0] ? b[0] : b[1];
        const int peer = reused == b[0] ? b[1] : b[0];
        QCOMPARE(reused, a[0]);
        QSocketNotifier again(reused, QSocketNotifier::Read);
        connect(&again, &QSocketNotifier::activated, this, [&] {
            char c;
            if (::read(reused, &c, 1) == 1)
                ++reads;
        });
        QTest::qWait(50);
        QCOMPARE(reads, 0);
        QCOMPARE(::write(peer, "x", 1), ssize_t(1));
        QTRY_COMPARE(reads, 1);
        ::close(b[0]);
        ::close(b[1]);
    }

    void servesManySockets() {
        // Echo over loopback for a few hundred connections, twice, so descriptors are closed and reused
        // (and the table of watched descriptors, grown for the first round, shrinks in between).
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
