#pragma once

#include "PgConnection.h"

#include <QByteArray>

#include <atomic>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace tavrel::service {

// A bounded set of connections shared by the worker threads. A lease gives one connection to one
// thread and hands it back (rolled back if a transaction was left open) when it goes out of scope.
class PgPool {
public:
    PgPool(QByteArray url, int maxConnections);
    ~PgPool();

    class Lease {
    public:
        Lease(PgPool* pool, std::unique_ptr<PgConnection> conn) : m_pool(pool), m_conn(std::move(conn)) {}
        Lease(Lease&&) = default;
        ~Lease();
        PgConnection* operator->() const { return m_conn.get(); }
        PgConnection& operator*() const { return *m_conn; }

    private:
        PgPool* m_pool;
        std::unique_ptr<PgConnection> m_conn;
    };

    Lease acquire();
    const QByteArray& url() const { return m_url; }
    // The catalogue changed: each connection forgets its prepared statements before its next use.
    void schemaChanged() { ++m_schemaGeneration; }

private:
    void release(std::unique_ptr<PgConnection> conn);

    QByteArray m_url;
    int m_max;
    int m_open = 0;
    std::atomic<int> m_schemaGeneration = 0;
    std::vector<std::unique_ptr<PgConnection>> m_idle;
    std::mutex m_mutex;
    std::condition_variable m_available;
};

} // namespace tavrel::service
