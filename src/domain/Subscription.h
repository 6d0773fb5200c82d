#pragma once

#include <functional>
#include <utility>

namespace tavrel {

// The registration a listener operation returns. Destroying it or calling cancel() unsubscribes at
// once; cancelling twice does nothing. Move-only, so exactly one owner can end the registration.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    ~Subscription() { cancel(); }

    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    Subscription(Subscription&& other) noexcept : m_cancel(std::exchange(other.m_cancel, nullptr)) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            cancel();
            m_cancel = std::exchange(other.m_cancel, nullptr);
        }
        return *this;
    }

    void cancel() {
        if (auto cancel = std::exchange(m_cancel, nullptr))
            cancel();
    }
    bool active() const { return static_cast<bool>(m_cancel); }

private:
    std::function<void()> m_cancel;
};

} // namespace tavrel
