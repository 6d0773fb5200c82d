#pragma once

// The single queue that orders the preview backend's changes: a change waits until the one before
// it has finished, whether that one succeeded or failed. Waiting changes resume from the event loop
// in the order they arrived, so one change's notifications go out before the next change runs.

#include <QObject>

#include <coroutine>
#include <deque>

namespace tavrel::preview {

class ChangeQueue {
public:
    // Holding a Turn means it is this change's turn; letting it go passes the turn on.
    class Turn {
    public:
        explicit Turn(ChangeQueue* queue) : m_queue(queue) {}
        Turn(Turn&& other) noexcept : m_queue(std::exchange(other.m_queue, nullptr)) {}
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        Turn& operator=(Turn&&) = delete;
        ~Turn() { release(); }
        void release() {
            if (auto* queue = std::exchange(m_queue, nullptr))
                queue->passOn();
        }

    private:
        ChangeQueue* m_queue;
    };

    class Awaiter {
    public:
        explicit Awaiter(ChangeQueue* queue) : m_queue(queue) {}
        bool await_ready() {
            if (m_queue->m_busy)
                return false;
            m_queue->m_busy = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> waiting) { m_queue->m_waiting.push_back(waiting); }
        Turn await_resume() { return Turn(m_queue); }

    private:
        ChangeQueue* m_queue;
    };

    Awaiter next() { return Awaiter(this); }
    bool busy() const { return m_busy; }

private:
    void passOn();

    bool m_busy = false;
    std::deque<std::coroutine_handle<>> m_waiting;
    QObject m_context; // resumptions are queued on it and dropped if the queue goes away
};

} // namespace tavrel::preview
