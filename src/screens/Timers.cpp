/*
 * Provides two kinds of Timers: a shared one built on single-shot QTimers, and ManualTimers, whose
 * clock moves only when advance is called. Each after call returns a Subscription holding a
 * function that cancels the pending callback.
 */
#include "Timers.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace tavrel {

namespace {

class QtTimers : public Timers {
public:
    Subscription after(int ms, std::function<void()> callback) override {
        auto* timer = new QTimer;
        timer->setSingleShot(true);
        // The timer deletes itself once it has fired, so the cancel function checks the QPointer
        // before touching it.
        QObject::connect(timer, &QTimer::timeout, timer, [timer, callback = std::move(callback)] {
            timer->deleteLater();
            callback();
        });
        timer->start(ms);
        QPointer<QTimer> guard(timer);
        return Subscription([guard] {
            if (guard) {
                guard->stop();
                guard->deleteLater();
            }
        });
    }
};

} // namespace

Timers& qtTimers() {
    static QtTimers timers;
    return timers;
}

ManualTimers::ManualTimers() : m_entries(std::make_shared<std::list<Entry>>()) {}

ManualTimers::~ManualTimers() = default;

Subscription ManualTimers::after(int ms, std::function<void()> callback) {
    const quint64 id = m_nextId++;
    m_entries->push_back(Entry{id, m_now + std::max(0, ms), std::move(callback)});
    // A weak pointer, so cancelling after the ManualTimers is gone does nothing.
    std::weak_ptr<std::list<Entry>> entries = m_entries;
    return Subscription([entries, id] {
        if (auto list = entries.lock())
            list->remove_if([id](const Entry& entry) { return entry.id == id; });
    });
}

void ManualTimers::advance(int ms) {
    // A negative ms counts as zero.
    const qint64 end = m_now + std::max(0, ms);
    for (;;) {
        // The earliest due entry (the first added among equals), which may have been added by a
        // callback that ran in this same advance.
        auto next = std::min_element(m_entries->begin(), m_entries->end(),
                                     [](const Entry& a, const Entry& b) { return a.due < b.due; });
        if (next == m_entries->end() || next->due > end)
            break;
        m_now = next->due;
        // The entry leaves the list before its callback runs, so the callback may add or cancel
        // entries. With now at 0 and callbacks due at 50 and 100, where the one at 50 calls
        // after(30), advance(100) runs callbacks at 50, 80 and 100.
        std::function<void()> callback = std::move(next->callback);
        m_entries->erase(next);
        callback();
    }
    m_now = end;
}

} // namespace tavrel
