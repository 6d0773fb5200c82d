/*
 * Counts free hashing slots under one mutex; with none free, a caller waits a bounded time unless
 * the queue of waiters is already full.
 */
#include "HashingGate.h"

namespace tavrel::service {

HashingGate::Pass HashingGate::enter() {
    std::unique_lock lock(m_mutex);
    if (m_free == 0) {
        if (m_waiting >= m_maxWaiting)
            return Pass(nullptr);
        ++m_waiting;
        const bool freed = m_freed.wait_for(lock, m_patience, [this] { return m_free > 0; });
        --m_waiting;
        if (!freed)
            return Pass(nullptr);
    }
    --m_free;
    return Pass(this);
}

void HashingGate::leave() {
    {
        std::lock_guard lock(m_mutex);
        ++m_free;
    }
    // Notified after the lock is released, so the woken waiter need not block on the mutex again.
    m_freed.notify_one();
}

} // namespace tavrel::service
