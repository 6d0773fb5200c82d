#pragma once

#include "Records.h"

#include <functional>
#include <utility>

namespace tavrel {

// A voice room entered with joinVoice. Destroying the session or calling leave() leaves the room at
// once; leaving twice does nothing, and after leaving send() carries nothing. Move-only, so exactly
// one owner can leave.
class VoiceSession {
public:
    using Send = std::function<void(const QString& toId, const VoiceSignal& signal)>;

    VoiceSession() = default;
    VoiceSession(Send send, std::function<void()> leave)
        : m_send(std::move(send)), m_leave(std::move(leave)) {}
    ~VoiceSession() { leave(); }

    VoiceSession(const VoiceSession&) = delete;
    VoiceSession& operator=(const VoiceSession&) = delete;
    VoiceSession(VoiceSession&& other) noexcept
        : m_send(std::exchange(other.m_send, nullptr)), m_leave(std::exchange(other.m_leave, nullptr)) {}
    VoiceSession& operator=(VoiceSession&& other) noexcept {
        if (this != &other) {
            leave();
            m_send = std::exchange(other.m_send, nullptr);
            m_leave = std::exchange(other.m_leave, nullptr);
        }
        return *this;
    }

    // Sends a signal to one participant of the room; does nothing once the session has left.
    void send(const QString& toId, const VoiceSignal& signal) const {
        if (m_send)
            m_send(toId, signal);
    }
    void leave() {
        m_send = nullptr;
        if (auto leave = std::exchange(m_leave, nullptr))
            leave();
    }
    bool active() const { return m_send || m_leave; }

private:
    Send m_send;
    std::function<void()> m_leave;
};

} // namespace tavrel
