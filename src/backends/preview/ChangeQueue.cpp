#include "ChangeQueue.h"

#include <QMetaObject>

namespace tavrel::preview {

void ChangeQueue::passOn() {
    if (m_waiting.empty()) {
        m_busy = false;
        return;
    }
    // The turn goes straight to the next change (m_busy stays set), which resumes from the event
    // loop rather than inside the finishing change.
    const std::coroutine_handle<> next = m_waiting.front();
    m_waiting.pop_front();
    QMetaObject::invokeMethod(
        &m_context, [next] { next.resume(); }, Qt::QueuedConnection);
}

} // namespace tavrel::preview
