#pragma once

// Delayed calls ("show Copied for 1.5 seconds", "clear the banner after 6 seconds") behind one small
// interface, so their timing can be tested by moving a clock instead of waiting.

#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

namespace tavrel {

class Scheduler {
public:
    virtual ~Scheduler() = default;
    // Calls back once, after the delay, on the UI thread; not at all when the context is gone by then.
    virtual void after(int delayMs, QObject* context, std::function<void()> callback) = 0;
};

// Qt's timers.
Scheduler& systemScheduler();

// Calls back only when moved on: the callbacks whose time has come run in the order they are due.
class ManualScheduler : public Scheduler {
public:
    void after(int delayMs, QObject* context, std::function<void()> callback) override;
    void advanceMs(int ms);
    int pending() const { return int(m_entries.size()); }

private:
    struct Entry {
        qint64 due = 0;
        quint64 order = 0;
        QPointer<QObject> context;
        std::function<void()> callback;
    };
    std::vector<Entry> m_entries;
    qint64 m_now = 0;
    quint64 m_nextOrder = 0;
};

} // namespace tavrel
