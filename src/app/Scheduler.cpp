/*
 * Provides the real scheduler, which hands delays to Qt's single-shot timers, and the manual one,
 * which queues entries until advanceMs moves its clock past their due time.
 */
#include "Scheduler.h"

#include <QTimer>

#include <algorithm>

namespace tavrel {

namespace {

class TimerScheduler : public Scheduler {
public:
    void after(int delayMs, QObject* context, std::function<void()> callback) override {
        QTimer::singleShot(delayMs, context, std::move(callback));
    }
};

} // namespace

Scheduler& systemScheduler() {
    static TimerScheduler scheduler;
    return scheduler;
}

void ManualScheduler::after(int delayMs, QObject* context, std::function<void()> callback) {
    // Negative delays count as zero; the running order breaks ties, so entries due together run
    // first in, first out.
    m_entries.push_back({m_now + std::max(delayMs, 0), m_nextOrder++, context, std::move(callback)});
}

void ManualScheduler::advanceMs(int ms) {
    const qint64 until = m_now + ms;
    for (;;) {
        // A callback may schedule more; each pass takes the earliest one that is due.
        auto next = std::min_element(m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
        if (next == m_entries.end() || next->due > until)
            break;
        Entry entry = std::move(*next);
        m_entries.erase(next);
        // The clock moves to each due time before its callback runs, so a callback that schedules
        // again counts from there and may run within this same advance.
        m_now = entry.due;
        if (entry.context)
            entry.callback();
    }
    m_now = until;
}

} // namespace tavrel
