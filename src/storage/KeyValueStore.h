#pragma once

// The persistent key-value store of texts: table kv(key, value) in tavrelchat.sqlite in the data
// directory. Each write is one SQLite transaction, so a crash never leaves half a value.

#include <QString>

#include <optional>

namespace tavrel {

class KeyValueStore {
public:
    // Opens (and creates when needed) the store file; throws StorageError when it cannot.
    explicit KeyValueStore(const QString& filePath);
    ~KeyValueStore();
    KeyValueStore(const KeyValueStore&) = delete;
    KeyValueStore& operator=(const KeyValueStore&) = delete;

    static QString fileName() { return QStringLiteral("tavrelchat.sqlite"); }
    const QString& filePath() const { return m_filePath; }

    std::optional<QString> get(const QString& key) const;
    void set(const QString& key, const QString& value); // throws StorageError
    void remove(const QString& key);                    // throws StorageError

private:
    QString m_filePath;
    QString m_connection;
};

} // namespace tavrel
