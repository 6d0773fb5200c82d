/*
 * Lends connections up to a maximum. acquire waits until a connection is idle or another may be
 * opened, then reuses the last idle one or opens a new one. A Lease hands its connection back
 * through release when it is destroyed. The mutex guards the open count and the idle list, and the
 * schema generation read under it tells a reused connection whether to forget its prepared
 * statements.
 */
#include "PgPool.h"

namespace tavrel::service {

PgPool::PgPool(QByteArray url, int maxConnections) : m_url(std::move(url)), m_max(maxConnections) {}
PgPool::~PgPool() = default;

PgPool::Lease::~Lease() {
    if (m_pool && m_conn)
        m_pool->release(std::move(m_conn));
}

PgPool::Lease PgPool::acquire() {
    std::unique_lock lock(m_mutex);
    m_available.wait(lock, [&] { return !m_idle.empty() || m_open < m_max; });
    const int generation = m_schemaGeneration;
    if (!m_idle.empty()) {
        auto conn = std::move(m_idle.back());
        m_idle.pop_back();
        lock.unlock();
        Lease lease(this, std::move(conn));
        if (lease->schemaGeneration() != generation) {
            lease->forgetPrepared();
            lease->setSchemaGeneration(generation);
        }
        return lease;
    }
    // The slot is reserved before unlocking so concurrent opens cannot pass the maximum; a failed
    // open gives it back below.
    ++m_open;
    lock.unlock();
    try {
        auto conn = PgConnection::open(m_url);
        conn->setSchemaGeneration(generation);
        return Lease(this, std::move(conn));
    } catch (...) {
        lock.lock();
        --m_open;
        m_available.notify_one();
        throw;
    }
}

void PgPool::release(std::unique_ptr<PgConnection> conn) {
    if (conn->isHealthy() && conn->inTransaction()) {
        try {
            conn->execScript("ROLLBACK");
        } catch (const PgError&) {
        }
    }
    std::lock_guard lock(m_mutex);
    // A connection whose rollback failed or that is unhealthy is dropped, and its slot is freed
    // for a waiter.
    if (conn->isHealthy() && !conn->inTransaction())
        m_idle.push_back(std::move(conn));
    else
        --m_open;
    m_available.notify_one();
}

} // namespace tavrel::service
