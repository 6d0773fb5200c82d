#pragma once

#include <QHash>
#include <QString>

#include <optional>

namespace tavrel {

// The per-run session store: texts kept in memory for this run only, gone when the program exits.
// Keys in use: "tavrelchat.join" (an invite code handed in through an address) and
// "tavrelchat.voiceMove".
class SessionStore {
public:
    static QString joinKey() { return QStringLiteral("tavrelchat.join"); }

    std::optional<QString> get(const QString& key) const;
    void set(const QString& key, const QString& value);
    void remove(const QString& key);
    // Reads and removes in one step, for a value meant to be used once.
    std::optional<QString> take(const QString& key);

    // The one mark, for the whole client, that an invite kept under the join key is being used, so
    // that no two screens send the same code at once. claimJoin is false while the mark is set.
    bool claimJoin();
    void releaseJoin() { m_joinRunning = false; }
    bool joinRunning() const { return m_joinRunning; }

private:
    QHash<QString, QString> m_values;
    bool m_joinRunning = false;
};

} // namespace tavrel
