/*
 * Implements Qt's event dispatcher on one epoll instance plus an eventfd that other threads write
 * to wake it. Notifiers are grouped per descriptor in a Watch whose epoll tag packs the descriptor
 * with a serial. Adding or removing a descriptor reaches the kernel at once, while changes between
 * two non-empty event sets wait for applyPending just before the next wait. Timers live in a hash
 * by id and in a multimap ordered by deadline, whose earliest entry sets the wait timeout.
 * processEvents sends posted events, waits, then sends socket activations and timer events.
 */
#include "EpollEventDispatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimerEvent>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tavrel::service {

namespace {

// Events beyond this many stay ready, being level-triggered, and come back on the next wait.
constexpr int kEventsPerWait = 256;
// Marks events of the wake-up eventfd, which activateSockets skips.
constexpr quint64 kWakeTag = ~quint64(0);

qint64 nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Descriptor in the low 32 bits, serial in the high: descriptor 7 with serial 3 gives
// 0x0000000300000007, which activateSockets splits back.
quint64 tag(int fd, quint32 serial) {
    return quint64(quint32(fd)) | (quint64(serial) << 32);
}

} // namespace

EpollEventDispatcher::EpollEventDispatcher(QObject* parent) : QAbstractEventDispatcher(parent) {
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Both are needed; without either the dispatcher cannot wait or be woken.
    if (m_epoll < 0 || m_wake < 0)
        throw std::runtime_error(std::string("epoll: ") + std::strerror(errno));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeTag;
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &ev);
    m_events = new epoll_event[kEventsPerWait];
}

EpollEventDispatcher::~EpollEventDispatcher() {
    delete[] m_events;
    ::close(m_wake);
    ::close(m_epoll);
}

quint32 EpollEventDispatcher::wanted(const Watch& watch) {
    quint32 events = 0;
    if (watch.read)
        events |= EPOLLIN;
    if (watch.write)
        events |= EPOLLOUT;
    if (watch.exception)
        events |= EPOLLPRI;
    return events;
}

void EpollEventDispatcher::updateWatch(int fd, Watch& watch) {
    const quint32 events = wanted(watch);
    if (events == watch.events)
        return;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = tag(fd, watch.serial);
    // Kernel events 0 means the descriptor is not yet in the epoll set, so it must be added, not
    // modified.
    if (watch.events == 0) {
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev);
    } else if (events == 0) {
        // Now, while the descriptor is still open: it is closed next, and its number may come back.
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, &ev);
    } else {
        // A socket switches its write notifier on and off around every answer it writes at once: the
        // change waits for the next wait, by which time it has mostly been undone.
        if (!std::exchange(watch.pending, true))
            m_pending.append(fd);
        return;
    }
    watch.events = events;
}

void EpollEventDispatcher::applyPending() {
    for (int fd : std::as_const(m_pending)) {
        const auto it = m_watches.find(fd);
        if (it == m_watches.end() || !it->pending)
            continue;
        it->pending = false;
        const quint32 events = wanted(*it);
        // Skipped when the change was undone, or when the set became or stopped being empty, since
        // updateWatch already told the kernel then.
        if (events == it->events || events == 0 || it->events == 0)
            continue; // undone, or added or removed since, which is done at once
        epoll_event ev{};
        ev.events = events;
        ev.data.u64 = tag(fd, it->serial);
        epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &ev);
        it->events = events;
    }
    m_pending.clear();
}

void EpollEventDispatcher::registerSocketNotifier(QSocketNotifier* notifier) {
    const int fd = int(notifier->socket());
    auto it = m_watches.find(fd);
    // A serial is given only when a descriptor number gets its first notifier, so a reused number
    // gets a new one.
    if (it == m_watches.end())
        it = m_watches.insert(fd, Watch{nullptr, nullptr, nullptr, m_nextSerial++, 0});
    switch (notifier->type()) {
    case QSocketNotifier::Read:
        it->read = notifier;
        break;
    case QSocketNotifier::Write:
        it->write = notifier;
        break;
    case QSocketNotifier::Exception:
        it->exception = notifier;
        break;
    }
    updateWatch(fd, *it);
}

void EpollEventDispatcher::unregisterSocketNotifier(QSocketNotifier* notifier) {
    const int fd = int(notifier->socket());
    auto it = m_watches.find(fd);
    if (it == m_watches.end())
        return;
    if (it->read == notifier)
        it->read = nullptr;
    if (it->write == notifier)
        it->write = nullptr;
    if (it->exception == notifier)
        it->exception = nullptr;
    updateWatch(fd, *it);
    // Erasing the Watch once no notifier remains makes the next registration of that number take a
    // fresh serial.
    if (!it->read && !it->write && !it->exception)
        m_watches.erase(it);
}

void EpollEventDispatcher::schedule(int timerId, Timer& timer, qint64 deadline) {
    // The deadline is kept in the Timer too, so forget can find its multimap entry.
    timer.deadline = deadline;
    m_deadlines.emplace(deadline, timerId);
}

void EpollEventDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType,
                                         QObject* object) {
    auto it = m_timers.insert(timerId, Timer{interval, timerType, object, 0});
    // Milliseconds become nanoseconds: 250 ms is due at now plus 250,000,000 ns.
    schedule(timerId, *it, nowNs() + interval * 1000000);
}

void EpollEventDispatcher::forget(QHash<int, Timer>::iterator it) {
    // Several timers can share one deadline, so the entry is matched by id within the range.
    auto [from, to] = m_deadlines.equal_range(it->deadline);
    for (auto d = from; d != to; ++d)
        if (d->second == it.key()) {
            m_deadlines.erase(d);
            break;
        }
    m_timers.erase(it);
}

bool EpollEventDispatcher::unregisterTimer(int timerId) {
    const auto it = m_timers.find(timerId);
    if (it == m_timers.end())
        return false;
    forget(it);
    return true;
}

bool EpollEventDispatcher::unregisterTimers(QObject* object) {
    QList<int> ids;
    for (auto it = m_timers.cbegin(); it != m_timers.cend(); ++it)
        if (it->object == object)
            ids.append(it.key());
    // Ids are gathered first because unregisterTimer erases from the hash being walked.
    for (int id : std::as_const(ids))
        unregisterTimer(id);
    return !ids.isEmpty();
}

QList<QAbstractEventDispatcher::TimerInfo> EpollEventDispatcher::registeredTimers(QObject* object) const {
    QList<TimerInfo> out;
    for (auto it = m_timers.cbegin(); it != m_timers.cend(); ++it)
        if (it->object == object)
            out.append(TimerInfo(it.key(), int(it->interval), it->type));
    return out;
}

int EpollEventDispatcher::remainingTime(int timerId) {
    const auto it = m_timers.constFind(timerId);
    if (it == m_timers.cend())
        return -1;
    // Rounded down to whole milliseconds and never below zero for an overdue timer.
    return int(std::max<qint64>(0, (it->deadline - nowNs()) / 1000000));
}

void EpollEventDispatcher::wakeUp() {
    // The atomic flag lets any thread call this and keeps it to one eventfd write until the next
    // wait drains it.
    if (m_wakePending.exchange(true))
        return;
    const quint64 one = 1;
    [[maybe_unused]] const auto written = ::write(m_wake, &one, sizeof one);
}

void EpollEventDispatcher::interrupt() {
    // The flag stops a pass that has begun from blocking; the wake-up ends a wait already under
    // way.
    m_interrupted = true;
    wakeUp();
}

int EpollEventDispatcher::waitTimeoutMs() const {
    // Deadlines are sorted, so the first timer not mid-delivery sets the timeout.
    for (const auto& [deadline, id] : m_deadlines) {
        const auto timer = m_timers.constFind(id);
        if (timer != m_timers.cend() && timer->delivering)
            continue; // fires again only once its handler has returned
        const qint64 left = deadline - nowNs();
        // Rounded up so the wait does not end before the deadline: 1.2 ms left waits 2 ms; the cap
        // is one day, and -1 means no timer, so wait until an event.
        return left <= 0 ? 0 : int(std::min<qint64>((left + 999999) / 1000000, 24 * 3600 * 1000));
    }
    return -1;
}

void EpollEventDispatcher::activateSockets(int count) {
    for (int i = 0; i < count; ++i) {
        const quint64 data = m_events[i].data.u64;
        if (data == kWakeTag)
            continue;
        const int fd = int(quint32(data));
        const quint32 serial = quint32(data >> 32);
        const quint32 ready = m_events[i].events;
        // Each notifier is looked up again before it is told: the one told before may have closed or
        // replaced it.
        auto notify = [&](QSocketNotifier* Watch::*member) {
            const auto it = m_watches.constFind(fd);
            if (it == m_watches.cend() || it->serial != serial)
                return;
            QSocketNotifier* notifier = (*it).*member;
            if (!notifier)
                return;
            QEvent event(QEvent::SockAct);
            QCoreApplication::sendEvent(notifier, &event);
        };
        // Errors and hang-ups reach read and write notifiers alike, so a socket sees its peer
        // close whichever it listens on.
        if (ready & (EPOLLIN | EPOLLERR | EPOLLHUP | EPOLLRDHUP))
            notify(&Watch::read);
        if (ready & (EPOLLOUT | EPOLLERR | EPOLLHUP))
            notify(&Watch::write);
        if (ready & EPOLLPRI)
            notify(&Watch::exception);
    }
}

bool EpollEventDispatcher::activateTimers() {
    const qint64 now = nowNs();
    QList<int> due;
    // Due entries are taken out of the multimap; schedule below puts each back with its next
    // deadline.
    for (auto it = m_deadlines.begin(); it != m_deadlines.end() && it->first <= now;) {
        due.append(it->second);
        it = m_deadlines.erase(it);
    }
    // Re-armed before their handlers run, so a handler that stops or restarts its timer has the last word.
    // One still running its handler (in a nested event loop) waits for its next turn.
    QList<int> fire;
    for (int id : std::as_const(due)) {
        auto it = m_timers.find(id);
        if (it == m_timers.end())
            continue;
        // A timer whose handler is still running is put at least 1 ms ahead, so a zero-interval
        // timer is not due on every pass of the nested loop.
        schedule(id, *it, now + std::max<qint64>(it->interval, it->delivering ? 1 : 0) * 1000000);
        if (!it->delivering)
            fire.append(id);
    }
    for (int id : std::as_const(fire)) {
        auto it = m_timers.find(id);
        if (it == m_timers.end() || it->delivering)
            continue;
        QObject* object = it->object;
        it->delivering = true;
        QTimerEvent event(id);
        QCoreApplication::sendEvent(object, &event);
        // Looked up again because the handler may have removed this timer or added others, which
        // can move hash entries.
        it = m_timers.find(id);
        if (it != m_timers.end())
            it->delivering = false;
    }
    return !fire.isEmpty();
}

bool EpollEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags) {
    m_interrupted = false;
    emit awake();
    // Posted events are sent before waiting, so those posted from other threads before their
    // wake-up are not left behind.
    QCoreApplication::sendPostedEvents();

    // Tables that grew for thousands of sockets or timers shrink once most have gone.
    if (m_watches.capacity() >= 512 && m_watches.size() * 8 < m_watches.capacity())
        m_watches.squeeze();
    if (m_timers.capacity() >= 512 && m_timers.size() * 8 < m_timers.capacity())
        m_timers.squeeze();

    // Without WaitForMoreEvents, or after an interrupt, the wait only polls with a zero timeout.
    const bool canWait = (flags & QEventLoop::WaitForMoreEvents) && !m_interrupted;
    const int timeout = canWait ? waitTimeoutMs() : 0;
    if (timeout != 0)
        emit aboutToBlock();
    // Deferred event-set changes reach the kernel only here, right before the wait.
    applyPending();
    int count = epoll_wait(m_epoll, m_events, kEventsPerWait, timeout);
    if (count < 0)
        count = 0; // EINTR: a signal; the caller loops
    if (timeout != 0)
        emit awake();

    bool woken = false;
    for (int i = 0; i < count; ++i)
        if (m_events[i].data.u64 == kWakeTag)
            woken = true;
    if (woken) {
        // Drained before the flag is cleared: a wake-up in between finds the flag still set and writes
        // nothing, but its events were posted before it, and the next pass sends every posted event.
        quint64 value = 0;
        [[maybe_unused]] const auto read = ::read(m_wake, &value, sizeof value);
        // Cleared after the read, so a wake-up arriving meanwhile finds the flag set and writes
        // nothing.
        m_wakePending = false;
    }
    if (!(flags & QEventLoop::ExcludeSocketNotifiers))
        activateSockets(count);
    const bool timers = (flags & QEventLoop::X11ExcludeTimers) ? false : activateTimers();
    // The count includes the wake-up event, so a wake-up alone also counts as work done.
    return count > 0 || timers;
}

} // namespace tavrel::service
