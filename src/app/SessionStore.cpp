/*
 * Keeps texts in a hash for this run, plus a single flag that claimJoin sets and releaseJoin
 * clears.
 */
#include "SessionStore.h"

namespace tavrel {

std::optional<QString> SessionStore::get(const QString& key) const {
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::nullopt;
    return *it;
}

void SessionStore::set(const QString& key, const QString& value) {
    m_values.insert(key, value);
}

void SessionStore::remove(const QString& key) {
    m_values.remove(key);
}

// Gives nothing when the key is absent, and the remove then changes nothing.
std::optional<QString> SessionStore::take(const QString& key) {
    auto value = get(key);
    m_values.remove(key);
    return value;
}

bool SessionStore::claimJoin() {
    if (m_joinRunning)
        return false;
    m_joinRunning = true;
    return true;
}

} // namespace tavrel
