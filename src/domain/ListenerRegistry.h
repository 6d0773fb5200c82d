#pragma once

#include <QString>

#include <functional>
#include <map>
#include <vector>

namespace tavrel {

// Callbacks in registration order. Notifying walks a snapshot of the registrations but skips any
// that were removed meanwhile, so a callback removed by an earlier callback of the same round is
// never called.
template <typename... Args> class ListenerRegistry {
public:
    using Callback = std::function<void(const Args&...)>;

    quint64 add(quint64 id, Callback callback) {
        m_callbacks.emplace(id, std::move(callback));
        return id;
    }
    void remove(quint64 id) { m_callbacks.erase(id); }
    bool empty() const { return m_callbacks.empty(); }
    bool contains(quint64 id) const { return m_callbacks.count(id) > 0; }

    void notify(const Args&... args) {
        std::vector<quint64> ids;
        ids.reserve(m_callbacks.size());
        for (const auto& entry : m_callbacks)
            ids.push_back(entry.first);
        for (quint64 id : ids) {
            auto it = m_callbacks.find(id);
            if (it == m_callbacks.end())
                continue;
            Callback callback = it->second; // the callback may remove itself while it runs
            callback(args...);
        }
    }

private:
    std::map<quint64, Callback> m_callbacks;
};

// Registries kept per server or per channel, made on first use.
template <typename... Args> class KeyedListenerRegistry {
public:
    ListenerRegistry<Args...>& at(const QString& key) { return m_registries[key]; }
    void remove(const QString& key, quint64 id) {
        auto it = m_registries.find(key);
        if (it != m_registries.end())
            it->second.remove(id);
    }
    void notify(const QString& key, const Args&... args) {
        auto it = m_registries.find(key);
        if (it != m_registries.end())
            it->second.notify(args...);
    }

private:
    // A node-based map: callbacks may register under other keys while one registry notifies.
    std::map<QString, ListenerRegistry<Args...>> m_registries;
};

} // namespace tavrel
