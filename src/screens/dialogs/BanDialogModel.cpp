/*
 * Drives the ban dialog. Setters change the target and notify QML. load bumps a generation, clears
 * the note and error, and fetches the server's name in the background. submit checks the note and
 * starts the ban coroutine without waiting. On success ban fetches the name if still missing, then
 * emits finished, refreshMembers and a notice. The generation lets a name fetch from an earlier
 * load be discarded.
 */
#include "BanDialogModel.h"

#include "Backend.h"
#include "Rules.h"

#include <QPointer>

namespace tavrel {

void BanDialogModel::setServerId(const QString& id) {
    if (id == m_serverId)
        return;
    m_serverId = id;
    // A name read for the previous server would be wrong now; ban reads it again if it is still
    // empty.
    m_serverName.clear();
    emit targetChanged();
}

void BanDialogModel::setUserId(const QString& id) {
    if (id == m_userId)
        return;
    m_userId = id;
    emit targetChanged();
}

QString BanDialogModel::displayName() const {
    return m_displayName.isEmpty() ? QStringLiteral("this person") : m_displayName;
}

void BanDialogModel::setDisplayName(const QString& name) {
    if (name == m_displayName)
        return;
    m_displayName = name;
    emit targetChanged();
}

void BanDialogModel::setNote(const QString& note) {
    if (note == m_note)
        return;
    m_note = note;
    emit noteChanged();
}

void BanDialogModel::load() {
    if (!ready())
        return;
    // A new generation makes any name fetch started by an earlier load drop its answer.
    const int generation = ++m_generation;
    setNote({});
    setErrorText({});
    if (!m_serverId.isEmpty())
        fetchServerName(m_serverId, generation);
}

QCoro::Task<void> BanDialogModel::fetchServerName(QString serverId, int generation) {
    QPointer<BanDialogModel> self(this);
    auto request = backend().listServers();
    auto servers = co_await attempt(std::move(request));
    // A failed listing is ignored; the name stays empty and ban tries again after banning.
    if (!self || generation != m_generation || !servers)
        co_return;
    for (const Server& server : *servers.value) {
        if (server.id == serverId)
            m_serverName = server.name;
    }
}

bool BanDialogModel::submit() {
    if (m_busy || m_serverId.isEmpty() || m_userId.isEmpty())
        return false;
    if (!begin())
        return false;
    QString note;
    try {
        // A note that fails the check throws a BackendError whose message is shown through fail;
        // nothing is sent.
        note = checkLabelledNote(m_note, kBanNoteLabel);
    } catch (const BackendError& error) {
        fail(error.message());
        return false;
    }
    // Started without waiting; submit returns true once the request is under way.
    ban(note);
    return true;
}

QCoro::Task<void> BanDialogModel::ban(QString note) {
    QPointer<BanDialogModel> self(this);
    // Taken before the first wait, so the notice names the person as shown when the ban began.
    const QString name = displayName();
    // Set before the first suspension, so an immediate second submit returns false.
    m_busy = true;
    auto request = backend().banMember(m_serverId, m_userId, std::move(note));
    auto outcome = co_await attempt(std::move(request));
    if (!self)
        co_return;
    // Cleared before the outcome is checked, so a failed ban can be tried again.
    m_busy = false;
    if (!succeeded(outcome))
        co_return;
    if (m_serverName.isEmpty()) {
        // Banned before the name had arrived: read it now (the owner still has the server).
        const QString serverId = m_serverId;
        auto listing = backend().listServers();
        auto servers = co_await attempt(std::move(listing));
        if (!self)
            co_return;
        // A failed listing gives an empty list, leaving the name empty.
        for (const Server& server : servers.value.value_or(QList<Server>())) {
            if (server.id == serverId)
                m_serverName = server.name;
        }
    }
    emit finished(QString());
    setNote({});
    emit refreshMembers();
    emit notice(QStringLiteral("%1 is banned from %2.").arg(name, m_serverName));
}

} // namespace tavrel
