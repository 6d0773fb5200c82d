#pragma once

#include <QAbstractEventDispatcher>
#include <QHash>

#include <atomic>
#include <map>

class QSocketNotifier;
struct epoll_event;

namespace tavrel::service {

// An event dispatcher for Qt built on Linux's epoll: waiting costs the same whatever the number of open
// sockets, where Qt's own dispatcher hands the kernel every socket on every wake-up (poll). It serves
// the thread it is installed on; QTcpSocket, QWebSocket, QSslSocket, QTimer and posted events work on
// it unchanged. Socket notifiers are level-triggered, as Qt expects; timers have millisecond precision.
//
// Install before the thread's first event: QCoreApplication::setEventDispatcher(new
// EpollEventDispatcher) before the application object is made, or QThread::setEventDispatcher.
class EpollEventDispatcher : public QAbstractEventDispatcher {
    Q_OBJECT
public:
    explicit EpollEventDispatcher(QObject* parent = nullptr);
    ~EpollEventDispatcher() override;

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;
    void registerSocketNotifier(QSocketNotifier* notifier) override;
    void unregisterSocketNotifier(QSocketNotifier* notifier) override;
    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject* object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject* object) override;
    QList<TimerInfo> registeredTimers(QObject* object) const override;
    int remainingTime(int timerId) override;
    void wakeUp() override;
    void interrupt() override;

private:
    struct Watch {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
        QSocketNotifier* exception = nullptr;
        quint32 serial = 0; // tells events of a closed descriptor from those of its reuse
        quint32 events = 0; // what the kernel watches for
        bool pending = false; // listed in m_pending
    };
    struct Timer {
        qint64 interval;
        Qt::TimerType type;
        QObject* object;
        qint64 deadline; // ns on the steady clock
        bool delivering = false;
    };
    using Deadlines = std::multimap<qint64, int>;

    static quint32 wanted(const Watch& watch);
    void updateWatch(int fd, Watch& watch);
    void applyPending();
    void activateSockets(int count);
    bool activateTimers();
    int waitTimeoutMs() const;
    void schedule(int timerId, Timer& timer, qint64 deadline);
    void forget(QHash<int, Timer>::iterator it);

    int m_epoll = -1;
    int m_wake = -1; // an eventfd
    std::atomic_bool m_wakePending = false;
    std::atomic_bool m_interrupted = false;
    QHash<int, Watch> m_watches;
    QList<int> m_pending; // descriptors watched for other events than they should be, until the next wait
    quint32 m_nextSerial = 1;
    QHash<int, Timer> m_timers;
    Deadlines m_deadlines;
    ::epoll_event* m_events = nullptr;
};

} // namespace tavrel::service
