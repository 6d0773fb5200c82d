/*
 * Keeps a dedicated LISTEN connection whose socket a QSocketNotifier watches, and turns each
 * notification into a signal. A failed connect or read leaves the connection down, and the
 * single-shot timer connects again after 2 s. Every connection after the first emits
 * accessChanged("{}"). A change payload that starts with '#' names a row of
 * tavrel_service.changes, which is deleted and its stored payload emitted.
 */
#include "ChangeListener.h"

#include "PgConnection.h"

#include <QSocketNotifier>

#include <libpq-fe.h>

namespace tavrel::service {

ChangeListener::ChangeListener(QByteArray url, QObject* parent) : QObject(parent), m_url(std::move(url)) {
    // Single-shot, so each failure schedules exactly one reconnect.
    m_retry.setInterval(2000);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &ChangeListener::connectNow);
}

ChangeListener::~ChangeListener() = default;

void ChangeListener::start() {
    connectNow();
}

void ChangeListener::connectNow() {
    // The notifier watches the old connection's socket, so it goes before the connection does.
    m_notifier.reset();
    m_conn.reset();
    try {
        m_conn = PgConnection::open(m_url);
        // tavrel_changes is joined only while changes are wanted; the other two channels are
        // always joined.
        m_conn->execScript(m_changesHeard ? "LISTEN tavrel_changes; LISTEN tavrel_access; LISTEN pgrst"
                                          : "LISTEN tavrel_access; LISTEN pgrst");
    } catch (const PgError& e) {
        qWarning("realtime: cannot listen for changes (%s); retrying", qPrintable(e.message));
        m_conn.reset();
        m_retry.start();
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(PQsocket(m_conn->handle()), QSocketNotifier::Read);
    // Facts may have changed while nobody listened: every access decision is taken again.
    if (std::exchange(m_listenedBefore, true))
        emit accessChanged("{}");
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &ChangeListener::readNotifications);
}

void ChangeListener::setChangesHeard(bool heard) {
    // exchange records the new value even on an early return, so the next connectNow listens as
    // asked; a disabled notifier means a reconnect is pending.
    if (std::exchange(m_changesHeard, heard) == heard || !m_conn || !m_notifier || !m_notifier->isEnabled())
        return; // a connection made from now on listens as asked
    try {
        // A failure here disables the notifier, so readNotifications ignores the connection until
        // the retry replaces it.
        m_conn->execScript(heard ? "LISTEN tavrel_changes" : "UNLISTEN tavrel_changes");
    } catch (const PgError& e) {
        qWarning("realtime: lost the change connection (%s); reconnecting", qPrintable(e.message));
        m_notifier->setEnabled(false);
        m_retry.start();
        return;
    }
    // What arrived meanwhile was read off the socket already: its notifier will not tell.
    QMetaObject::invokeMethod(this, &ChangeListener::readNotifications, Qt::QueuedConnection);
}

void ChangeListener::readNotifications() {
    if (!m_conn || !m_notifier || !m_notifier->isEnabled())
        return; // being made again
    pg_conn* conn = m_conn->handle();
    // PQconsumeInput returns 0 when reading fails; either failure waits for the timer to
    // reconnect.
    if (!PQconsumeInput(conn) || PQstatus(conn) != CONNECTION_OK) {
        qWarning("realtime: lost the change connection; reconnecting");
        m_notifier->setEnabled(false);
        m_retry.start();
        return;
    }
    // Reading a large change reads the socket too: what came with it is taken in the next round here.
    for (;;) {
        QList<QPair<QByteArray, QByteArray>> notes;
        // Each queued notification is copied and then freed with PQfreemem.
        while (PGnotify* n = PQnotifies(conn)) {
            notes.append({QByteArray(n->relname), QByteArray(n->extra)});
            PQfreemem(n);
        }
        // The loop ends with the first round that finds nothing queued.
        if (notes.isEmpty())
            return;
        handle(notes);
    }
}

void ChangeListener::handle(const QList<QPair<QByteArray, QByteArray>>& notes) {
    for (const auto& [channel, payload] : notes) {
        if (channel == "pgrst") {
            emit schemaReloadRequested();
            continue;
        }
        if (channel == "tavrel_access") {
            emit accessChanged(payload);
            continue;
        }
        // Small payloads arrive inline; "#42" means row id 42.
        if (!payload.startsWith('#')) {
            emit change(payload);
            continue;
        }
        try {
            // DELETE ... RETURNING reads and removes the row in one statement, so this listener
            // delivers it at most once; zero rows emit nothing.
            const PgResult row = m_conn->exec(
                "DELETE FROM tavrel_service.changes WHERE id = $1 RETURNING payload", {payload.mid(1)});
            if (row.rows() == 1)
                emit change(row.value(0, 0));
        } catch (const PgError& e) {
            // The error is logged and the remaining notes are still handled.
            qWarning("realtime: cannot read a large change: %s", qPrintable(e.message));
        }
    }
}

} // namespace tavrel::service
