#pragma once

// Single-shot timers for screens. The program uses Qt's timers; tests use ManualTimers and move
// time on themselves, so a 6-second rule is checked without waiting 6 seconds.

#include "Subscription.h"

#include <QtGlobal>

#include <functional>
#include <list>
#include <memory>

namespace tavrel {

class Timers {
public:
    virtual ~Timers() = default;
    // Calls `callback` once, `ms` milliseconds from now, unless the returned registration is cancelled
    // or destroyed first.
    [[nodiscard]] virtual Subscription after(int ms, std::function<void()> callback) = 0;
};

// Qt's timers on the calling thread's event loop.
Timers& qtTimers();

// Time stands still until advance() moves it; due callbacks run in the order they fall due.
class ManualTimers : public Timers {
public:
    ManualTimers();
    ~ManualTimers() override;
    [[nodiscard]] Subscription after(int ms, std::function<void()> callback) override;
    void advance(int ms);
    int pending() const { return int(m_entries->size()); }
    qint64 now() const { return m_now; }

private:
    struct Entry {
        quint64 id;
        qint64 due;
        std::function<void()> callback;
    };
    qint64 m_now = 0;
    quint64 m_nextId = 1;
    // Shared with the registrations, which may outlive this object.
    std::shared_ptr<std::list<Entry>> m_entries;
};

} // namespace tavrel
