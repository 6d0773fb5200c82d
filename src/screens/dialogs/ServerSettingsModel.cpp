/*
 * Backs the settings dialog of one server. load clears every field and list, bumps a generation
 * counter and fetches the server, then, for its owner, the invite and ban lists. Each owner action
 * checks isOwner and begin, then runs a coroutine that records the generation, awaits the backend
 * through attempt, and drops the result if the object is gone or a newer load has started. Results
 * either replace m_server through setServer or edit the two RecordListModel lists by key. A
 * separate copy generation lets a later copy or load cancel a pending reset of the Copied label.
 */
#include "ServerSettingsModel.h"

#include "AppContext.h"
#include "Backend.h"
#include "DisplayHelpers.h"
#include "RecordListModel.h"
#include "Router.h"
#include "Rules.h"
#include "Scheduler.h"
#include "Time.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavrel {

namespace {

// When QGuiApplication has no clipboard, the copy is skipped rather than dereferencing a null
// pointer.
void copyToClipboard(const QString& text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

// Keyed by invite id, the key role given to m_invites in the constructor, so indexOf and removeKey
// find rows by id.
QVariantMap inviteRow(const Invite& invite) {
    return {{QStringLiteral("key"), invite.id},
            {QStringLiteral("code"), invite.code},
            {QStringLiteral("detail"), ServerSettingsModel::inviteDetail(invite)}};
}

// Keyed by the banned user's id, which unban passes on to removeKey.
QVariantMap banRow(const ServerBan& ban) {
    return {{QStringLiteral("key"), ban.userId},
            {QStringLiteral("name"), ban.profile.displayName},
            {QStringLiteral("detail"), ServerSettingsModel::banDetail(ban)}};
}

} // namespace

// The text is trimmed, parsed as a double and truncated toward zero, then clamped to the int
// range. For example, "3.9" gives 3, "-2.5" gives -2 and "1e12" gives 2147483647, while blank,
// "abc" or "inf" give none. Zero and negative results are passed on unchanged.
std::optional<int> ServerSettingsModel::maxUsesFrom(const QString& text) {
    const QString trimmed = trimText(text);
    if (trimmed.isEmpty())
        return std::nullopt;
    bool ok = false;
    const double number = trimmed.toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return std::nullopt;
    const double limit = std::numeric_limits<int>::max();
    return int(std::clamp(std::trunc(number), -limit, limit));
}

// When parseTimestamp cannot read expiresAt, the raw text is shown instead. A maxUses of 0 counts
// as no limit: 2 uses of 5 reads "· 2/5 uses", while maxUses 0 reads "· 2 uses".
QString ServerSettingsModel::inviteDetail(const Invite& invite, const QLocale& locale) {
    QString detail = QStringLiteral("Does not expire");
    if (invite.expiresAt) {
        const auto time = parseTimestamp(*invite.expiresAt);
        detail = QStringLiteral("Expires ") +
                 (time ? locale.toString(time->toLocalTime(), QLocale::ShortFormat) : *invite.expiresAt);
    }
    if (invite.maxUses && *invite.maxUses != 0)
        return detail + QStringLiteral(" · %1/%2 uses").arg(invite.useCount).arg(*invite.maxUses);
    return detail + QStringLiteral(" · %1 uses").arg(invite.useCount);
}

QString ServerSettingsModel::banDetail(const ServerBan& ban, const QLocale& locale) {
    return ban.reason + QStringLiteral(" · ") + formatTimestamp(ban.createdAt, locale);
}

// This object is the QObject parent of both lists, so it owns them. Their role names match the
// keys built by inviteRow and banRow.
ServerSettingsModel::ServerSettingsModel(QObject* parent)
    : DialogModel(parent),
      m_invites(new RecordListModel({QStringLiteral("key"), QStringLiteral("code"), QStringLiteral("detail")},
                                    this)),
      m_bans(new RecordListModel({QStringLiteral("key"), QStringLiteral("name"), QStringLiteral("detail")},
                                 this)) {}

ServerSettingsModel::~ServerSettingsModel() = default;

void ServerSettingsModel::setServerId(const QString& id) {
    if (id == m_serverId)
        return;
    m_serverId = id;
    emit serverIdChanged();
}

QString ServerSettingsModel::description() const {
    if (!m_server)
        return {};
    return isOwner() ? QStringLiteral("You own this server.")
                     : QStringLiteral("You are a member of this server.");
}

// An empty ownerId never matches, so an unset owner cannot equal an empty profile id.
bool ServerSettingsModel::isOwner() const {
    return m_server && !m_server->ownerId.isEmpty() && m_server->ownerId == profileId();
}

void ServerSettingsModel::setServerName(const QString& name) {
    if (name == m_serverName)
        return;
    m_serverName = name;
    emit serverNameChanged();
}

QVariantList ServerSettingsModel::expiryChoices() const {
    QVariantList choices;
    for (const InviteExpiryChoice& choice : inviteExpiryChoices())
        choices.append(QVariantMap{{QStringLiteral("key"), choice.id},
                                   {QStringLiteral("label"), QStringLiteral("Expires: ") + choice.label}});
    return choices;
}

void ServerSettingsModel::setExpiryId(const QString& id) {
    if (id == m_expiryId)
        return;
    m_expiryId = id;
    emit expiryIdChanged();
}

// This is the position of m_expiryId in inviteExpiryChoices, the same order that expiryChoices
// exposes. It is -1 when the id is not a choice.
int ServerSettingsModel::expiryIndex() const {
    const auto choices = inviteExpiryChoices();
    for (int i = 0; i < choices.size(); ++i) {
        if (choices.at(i).id == m_expiryId)
            return i;
    }
    return -1;
}

void ServerSettingsModel::setMaxUsesText(const QString& text) {
    if (text == m_maxUsesText)
        return;
    m_maxUsesText = text;
    emit maxUsesTextChanged();
}

RecordListModel* ServerSettingsModel::invites() const {
    return m_invites;
}

RecordListModel* ServerSettingsModel::bans() const {
    return m_bans;
}

QString ServerSettingsModel::deleteQuestion() const {
    return QStringLiteral("Delete %1? Messages in it will be removed.").arg(title());
}

// Every server change, including clearing it, overwrites the editable name. A name typed but not
// saved is therefore replaced after a reload, a rename or a new code.
void ServerSettingsModel::setServer(std::optional<Server> server) {
    m_server = std::move(server);
    setServerName(m_server ? m_server->name : QString());
    emit serverChanged();
}

void ServerSettingsModel::setCopied(bool copied) {
    if (copied == m_copied)
        return;
    m_copied = copied;
    emit copiedChanged();
}

// Bumping m_generation makes each coroutine still running from an earlier opening discard its
// result. Bumping m_copyGeneration cancels a pending Copied reset. m_creatingInvite is cleared
// here because a makeInvite from an older generation returns before clearing it.
void ServerSettingsModel::load() {
    if (!ready())
        return;
    const int generation = ++m_generation;
    ++m_copyGeneration;
    setServer(std::nullopt);
    setCopied(false);
    setExpiryId(defaultExpiryId());
    setMaxUsesText({});
    m_invites->assign({});
    m_bans->assign({});
    setErrorText({});
    setFieldHint({});
    end();
    m_creatingInvite = false;
    // With no server id the dialog stays empty and loaded stays false.
    if (!m_serverId.isEmpty())
        fetch(m_serverId, generation);
}

// The server is looked up in the full server list. If no entry has the id, m_server stays empty,
// isOwner is false and no owner lists are read.
QCoro::Task<void> ServerSettingsModel::fetch(QString serverId, int generation) {
    QPointer<ServerSettingsModel> self(this);
    auto request = backend().listServers();
    auto outcome = co_await attempt(std::move(request));
    if (!self || generation != m_generation)
        co_return;
    if (!outcome) {
        fail(outcome.failure);
        co_return;
    }
    for (const Server& server : *outcome.value) {
        if (server.id == serverId)
            setServer(server);
    }
    if (isOwner())
        fetchOwnerLists(serverId, generation);
}

QCoro::Task<void> ServerSettingsModel::fetchOwnerLists(QString serverId, int generation) {
    QPointer<ServerSettingsModel> self(this);
    // Both start at once; a failure of either shows as an empty list.
    auto invitesRequest = attempt(backend().listInvites(serverId));
    auto bansRequest = attempt(backend().listBans(serverId));
    auto invites = co_await std::move(invitesRequest);
    auto bans = co_await std::move(bansRequest);
    // Both lists are discarded if a newer load started while either request was pending.
    if (!self || generation != m_generation)
        co_return;
    showInvites(invites.value.value_or(QList<Invite>()));
    QList<QVariantMap> banRows;
    for (const ServerBan& ban : bans.value.value_or(QList<ServerBan>()))
        banRows.append(banRow(ban));
    m_bans->assign(std::move(banRows));
}

void ServerSettingsModel::showInvites(const QList<Invite>& invites) {
    // The server's own code stands above; the list holds only the extra invites.
    QList<QVariantMap> rows;
    for (const Invite& invite : invites) {
        if (invite.code != inviteCode())
            rows.append(inviteRow(invite));
    }
    m_invites->assign(std::move(rows));
}

void ServerSettingsModel::saveName() {
    if (!isOwner())
        return;
    if (!begin())
        return;
    rename(m_serverName);
}

QCoro::Task<void> ServerSettingsModel::rename(QString name) {
    QPointer<ServerSettingsModel> self(this);
    const int generation = m_generation;
    auto request = backend().renameServer(m_serverId, std::move(name));
    auto outcome = co_await attempt(std::move(request));
    if (!self || generation != m_generation || !succeeded(outcome))
        co_return;
    end();
    setServer(*outcome.value);
    emit refreshServers();
    emit notice(QStringLiteral("Server name saved."));
}

// The Copied label reverts after copiedMs (1500 ms). Each copy takes a new copy generation, so
// after two quick copies the first timer sees a stale generation and does nothing, and the label
// stays until the second timer fires.
void ServerSettingsModel::copyCode() {
    if (inviteCode().isEmpty() || !ready())
        return;
    copyToClipboard(inviteCode());
    setCopied(true);
    const int generation = ++m_copyGeneration;
    QPointer<ServerSettingsModel> self(this);
    app()->scheduler().after(copiedMs, this, [self, generation] {
        if (self && generation == self->m_copyGeneration)
            self->setCopied(false);
    });
}

void ServerSettingsModel::newCode() {
    if (!isOwner())
        return;
    if (!begin())
        return;
    regenerate();
}

// Copies the current server and swaps only its invite code. m_server is set here because newCode
// needs isOwner, and the generation check rules out a load that cleared it in between.
QCoro::Task<void> ServerSettingsModel::regenerate() {
    QPointer<ServerSettingsModel> self(this);
    const int generation = m_generation;
    auto request = backend().regenerateInvite(m_serverId);
    auto outcome = co_await attempt(std::move(request));
    if (!self || generation != m_generation || !succeeded(outcome))
        co_return;
    end();
    Server server = *m_server;
    server.inviteCode = *outcome.value;
    setServer(std::move(server));
    emit notice(QStringLiteral("New invite code ready. The old one no longer works."));
}

// m_creatingInvite stays set from the start of makeInvite until its create request returns, so a
// press during that time is ignored.
void ServerSettingsModel::createInvite() {
    if (!isOwner() || m_creatingInvite)
        return;
    if (!begin())
        return;
    makeInvite(m_expiryId, maxUsesFrom(m_maxUsesText));
}

QCoro::Task<void> ServerSettingsModel::makeInvite(QString expiryId, std::optional<int> maxUses) {
    QPointer<ServerSettingsModel> self(this);
    const int generation = m_generation;
    m_creatingInvite = true;
    auto request = backend().createInvite(m_serverId, std::move(expiryId), maxUses);
    auto created = co_await attempt(std::move(request));
    if (!self || generation != m_generation)
        co_return;
    m_creatingInvite = false;
    if (!succeeded(created))
        co_return;
    const QString code = created.value->code;
    // After a successful create, the whole list is read again. If that read fails, the new invite
    // is appended unless a row with its id is already shown.
    auto reload = backend().listInvites(m_serverId);
    auto invites = co_await attempt(std::move(reload));
    if (!self || generation != m_generation)
        co_return;
    if (invites)
        showInvites(*invites.value);
    else if (m_invites->indexOf(created.value->id) < 0)
        m_invites->append(inviteRow(*created.value));
    // The invite exists either way, so it is handed over even when the list could not be read again.
    copyToClipboard(code);
    emit notice(QStringLiteral("Invite ") + code + QStringLiteral(" copied."));
    // The reload failure is reported only after the code has been copied and announced.
    if (!invites)
        fail(invites.failure);
}

void ServerSettingsModel::revokeInvite(const QString& inviteId) {
    if (!isOwner())
        return;
    if (!begin())
        return;
    revoke(inviteId);
}

// On success only the revoked row is removed; the rest of the list is not read again.
QCoro::Task<void> ServerSettingsModel::revoke(QString inviteId) {
    QPointer<ServerSettingsModel> self(this);
    const int generation = m_generation;
    auto request = backend().revokeInvite(inviteId);
    auto outcome = co_await attempt(std::move(request));
    if (!self || generation != m_generation || !succeeded(outcome))
        co_return;
    m_invites->removeKey(inviteId);
}

void ServerSettingsModel::unban(const QString& userId) {
    if (!isOwner())
        return;
    if (!begin())
        return;
    liftBan(userId);
}

// On success only that user's ban row is removed from the shown list.
QCoro::Task<void> ServerSettingsModel::liftBan(QString userId) {
    QPointer<ServerSettingsModel> self(this);
    const int generation = m_generation;
    auto request = backend().unbanMember(m_serverId, userId);
    auto outcome = co_await attempt(std::move(request));
    if (!self || generation != m_generation || !succeeded(outcome))
        co_return;
    m_bans->removeKey(userId);
}

// Unlike the other owner actions, this also refuses while working() is true.
void ServerSettingsModel::deleteServer() {
    if (!isOwner() || working())
        return;
    if (!begin(true))
        return;
    removeServer();
}

QCoro::Task<void> ServerSettingsModel::removeServer() {
    QPointer<ServerSettingsModel> self(this);
    const int generation = m_generation;
    auto request = backend().deleteServer(m_serverId);
    auto outcome = co_await attempt(std::move(request));
    if (!self || generation != m_generation || !succeeded(outcome))
        co_return;
    // On success the dialog is closed with an empty id and the server list is refreshed. The view
    // then goes to "/" when a router object exists.
    end();
    emit finished(QString());
    emit refreshServers();
    emit notice(QStringLiteral("Server deleted."));
    if (Router* router = app()->routerObject())
        router->push(QStringLiteral("/"));
}

} // namespace tavrel
