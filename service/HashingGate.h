#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tavrel::service {

// Bounds how many password hashes run at once (each takes a core and tens of mebibytes), and how many
// requests may wait for one: a flood of sign-ins then waits in a short queue or is refused, and never
// holds every worker thread.
class HashingGate {
public:
    HashingGate(int concurrent, int waiting, std::chrono::milliseconds patience)
        : m_free(concurrent), m_maxWaiting(waiting), m_patience(patience) {}

    class Pass {
    public:
        explicit Pass(HashingGate* gate) : m_gate(gate) {}
        Pass(Pass&& other) noexcept : m_gate(other.m_gate) { other.m_gate = nullptr; }
        Pass(const Pass&) = delete;
        ~Pass() {
            if (m_gate)
                m_gate->leave();
        }
        explicit operator bool() const { return m_gate != nullptr; }

    private:
        HashingGate* m_gate;
    };

    // A pass while hashing may go ahead; an empty one when the queue is full or the wait ran out.
    Pass enter();
    int waiting() {
        std::lock_guard lock(m_mutex);
        return m_waiting;
    }

private:
    void leave();

    int m_free;
    int m_maxWaiting;
    std::chrono::milliseconds m_patience;
    int m_waiting = 0;
    std::mutex m_mutex;
    std::condition_variable m_freed;
};

} // namespace tavrel::service
