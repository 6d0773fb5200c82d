/*
 * Holds the state of the community screen for QML: the server list, the open server's channels,
 * categories, members and voice roster, plus mentions, notices, blocked people, the drawer and the
 * layout columns, and the menus and actions built on them. start, run from componentComplete once
 * setApp has given an AppContext, connects to the router and auth. Each route change goes through
 * followRoute, which calls switchServer when the server id differs. switchServer raises m_epoch so
 * that late answers for the old server are dropped, then watches activity and the roster and asks
 * for a channel load. The loaders are coroutines that keep a QPointer to the object and check
 * m_closed after every await. Redirects are queued so they run after the current route change has
 * finished. close, also run by the destructor, cancels the watches.
 */
#include "CommunityContext.h"

#include "AppContext.h"
#include "AuthContext.h"
#include "ChannelOrder.h"
#include "DesktopFeatures.h"
#include "DisplayHelpers.h"
#include "FriendlyError.h"
#include "MemberListModel.h"
#include "Router.h"
#include "ServerListModel.h"
#include "SessionStore.h"
#include "Timers.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QQmlInfo>

#include <stdexcept>

namespace tavrel {

namespace {

Q_LOGGING_CATEGORY(lcCommunity, "tavrel.screens.layout")

// An entry of a menu; `dialog` names the dialog the entry opens, if it opens one.
QVariantMap menuEntry(const QString& action, const QString& text, bool destructive = false,
                      const QString& icon = QString(), const QString& dialog = QString()) {
    // Every entry carries all five keys, with empty strings where unused, so readers never meet a
    // missing key.
    return {{QStringLiteral("action"), action},
            {QStringLiteral("text"), text},
            {QStringLiteral("destructive"), destructive},
            {QStringLiteral("icon"), icon},
            {QStringLiteral("dialog"), dialog}};
}

QString serverRoute(const QString& serverId) {
    // Server routes are "/s/<serverId>", and channel routes add "/c/<channelId>" below them.
    return QStringLiteral("/s/") + serverId;
}

QString channelRoute(const QString& serverId, const QString& channelId) {
    return serverRoute(serverId) + QStringLiteral("/c/") + channelId;
}

// Used by loadMentions to tell which mentions in a new answer were already unread before.
QSet<QString> mentionIds(const QList<Mention>& mentions) {
    QSet<QString> ids;
    for (const Mention& mention : mentions)
        ids.insert(mention.id);
    return ids;
}

} // namespace

LayoutColumns LayoutColumns::at(qreal width, bool serverOpen, const QString& drawer) {
    LayoutColumns columns;
    // "Stands" means the column is laid out on its own. "Drawn" means it is shown, either standing
    // or opened as the drawer. At narrowMaxWidth or below, neither the rail nor the sidebar
    // stands.
    columns.narrow = width <= narrowMaxWidth;
    columns.railStands = !columns.narrow;
    columns.sidebarStands = !columns.narrow && serverOpen;
    columns.memberListStands = width >= memberListMinWidth && serverOpen;
    // The servers drawer counts at any time. The channels and members drawers count only while a
    // server is open.
    const bool servers = drawer == QLatin1String("servers");
    const bool channels = serverOpen && drawer == QLatin1String("channels");
    const bool members = serverOpen && drawer == QLatin1String("members");
    columns.railDrawn = columns.railStands || servers;
    columns.sidebarDrawn = columns.sidebarStands || channels;
    columns.memberListDrawn = columns.memberListStands || members;
    // Example: on a narrow window with the servers drawer open, railStands is false, so the rail
    // is drawn as a drawer and dimmed is true. On a wide window the same drawer changes nothing
    // and does not dim.
    columns.dimmed = (servers && !columns.railStands) || (channels && !columns.sidebarStands) ||
                     (members && !columns.memberListStands);
    return columns;
}

// m_channels holds only the open server's channels, so a mention in another server, or in a
// channel not loaded yet, gets the general text.
QString CommunityContext::mentionBody(const QString& channelId, const QList<Channel>& channels) {
    for (const Channel& channel : channels) {
        if (channel.id == channelId)
            return QStringLiteral("You were mentioned in #") + channel.name + QLatin1Char('.');
    }
    return QStringLiteral("You were mentioned.");
}

bool CommunityContext::meansNoAccess(const QString& message) {
    // Matches a friendly error message by case-insensitive substrings. For example, any message
    // containing "Banned" or "permission" counts as no access.
    for (const char* word : {"not in this server", "banned", "gone", "permission"}) {
        if (message.contains(QLatin1String(word), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

CommunityContext::CommunityContext(QObject* parent) : CommunityContext(qtTimers(), parent) {}

// m_flash and m_toneRule run on the same timers. The tone rule plays its tones through playTone.
CommunityContext::CommunityContext(Timers& timers, QObject* parent)
    : QObject(parent), m_timers(timers), m_serverModel(new ServerListModel(this)),
      m_memberModel(new MemberListModel(this)), m_flash(timers),
      m_toneRule(timers, [this](const QString& kind) { playTone(kind); }) {
    connect(&m_flash, &FlashNotice::changed, this, &CommunityContext::noticeChanged);
}

CommunityContext::~CommunityContext() {
    // Cancels the activity, roster and mention watches, whose callbacks capture this.
    close();
}

CommunityContext& CommunityContext::require(CommunityContext* context) {
    // Turns a missing context into a logic_error instead of a null dereference.
    if (!context)
        throw std::logic_error("Community is missing.");
    return *context;
}

void CommunityContext::setApp(AppContext* app) {
    // Setting the same app again is a no-op, even after start. A different app after start throws,
    // because start has connected to the first app's router and auth.
    if (app == m_app)
        return;
    if (m_started)
        throw std::logic_error("The community context is already following another session.");
    m_app = app;
    emit appChanged();
}

void CommunityContext::componentComplete() {
    // A missing app reaches QML as a warning here rather than as an exception.
    try {
        start();
    } catch (const std::logic_error& error) {
        qmlWarning(this) << error.what();
    }
}

Backend& CommunityContext::backend() const {
    if (!m_app)
        throw std::logic_error("Auth is missing.");
    return m_app->auth().backend();
}

QString CommunityContext::selfId() const {
    // Empty when there is no app or no auth object. isOwner and ownRoleAllows then grant nothing.
    return m_app && m_app->authObject() ? m_app->authObject()->profileId() : QString();
}

void CommunityContext::start() {
    // start runs once. After close it never runs.
    if (m_started || m_closed)
        return;
    if (!m_app)
        throw std::logic_error("Auth is missing.");
    Router& router = m_app->router();
    AuthContext& auth = m_app->auth();
    m_app->sessionStore(); // the invite continuation needs it; a missing one is found now, not later
    // Set before the connections and the first followRoute, because redirect, openServer and
    // openChannel do nothing until it is set, and setApp refuses a new app from here on.
    m_started = true;
    connect(&router, &Router::changed, this, &CommunityContext::followRoute);
    // A change of auth can change the own id, so the tone rule, the member model and everything
    // that depends on ownership are refreshed.
    connect(&auth, &AuthContext::changed, this, [this] {
        m_toneRule.setSelf(selfId());
        updateMemberModel();
        emit serverChanged();
    });
    // A backend that works over a connection says when live updates stop and start again.
    connect(&auth, &AuthContext::connectionChanged, this, &CommunityContext::followConnection);
    m_toneRule.setSelf(selfId());
    // The connection notice comes first, then the route, which may switch server and start a
    // channel load, then the mention watch and list, and last the server, blocked and notice
    // lists.
    followConnection();
    followRoute();
    watchMentionsNow();
    loadMentions();
    loadAtOpen();
}

void CommunityContext::close() {
    m_closed = true;
    m_activity.cancel();
    m_rosterWatch.cancel();
    m_mentionWatch.cancel();
}

// --- the route and the open server ------------------------------------------------------------

void CommunityContext::followRoute() {
    if (m_closed)
        return;
    const Router& router = m_app->router();
    const QString route = router.route();
    // Only the "server" and "channel" routes carry a server id. Any other route gives an empty id,
    // which makes switchServer drop the open server.
    const bool inServer = route == QLatin1String("server") || route == QLatin1String("channel");
    const QString serverId =
        inServer ? router.params().value(QStringLiteral("serverId")).toString() : QString();
    m_channelId = route == QLatin1String("channel")
                      ? router.params().value(QStringLiteral("channelId")).toString()
                      : QString();
    // The server is switched only when its id differs, so moving between channels of one server
    // keeps the loaded lists.
    if (serverId != m_serverId)
        switchServer(serverId);
    emit routeChanged();
    updateServerModel();
    emit serverChanged();
    emit columnsChanged();
    emit homeChanged();
    followRedirects();
}

void CommunityContext::switchServer(const QString& serverId) {
    // Everything of the server left behind goes first, before anyone hears of the change.
    m_serverId = serverId;
    // Every watch callback and load captures the epoch it started with, and drops its answer once
    // this number has moved on.
    ++m_epoch;
    m_activity.cancel();
    m_rosterWatch.cancel();
    // A load still running for the old server returns on its stale epoch before it clears
    // m_loadRunning, so the flag is reset here to let the new server's first load start.
    m_loadRunning = false;
    m_loadPending = false;
    m_channels.clear();
    m_categories.clear();
    m_members.clear();
    m_roster.clear();
    m_toneRule.restart();
    updateMemberModel();
    // Puts the landing state back to "loading" until the new server's channels arrive.
    setChannelsReady(false);
    emit membersChanged();
    emit rosterChanged();
    if (serverId.isEmpty())
        return;

    Backend& backend = this->backend();
    const quint64 epoch = m_epoch;
    // Any activity on the server only asks for a reload, and requestChannelLoad merges bursts of
    // such requests into at most one extra load.
    m_activity = backend.onServerActivity(serverId, [this, epoch] {
        if (epoch == m_epoch && !m_closed)
            requestChannelLoad();
    });
    m_rosterWatch = backend.watchVoiceRoster(serverId, [this, epoch](const QList<VoicePeer>& roster) {
        if (epoch != m_epoch || m_closed)
            return;
        // The roster is replaced whole, and the tone rule is then given the new roster.
        m_roster = roster;
        emit rosterChanged();
        m_toneRule.apply(roster);
    });
    requestChannelLoad();
}

void CommunityContext::followRedirects() {
    // After the current change has run its course: a redirect made while the route, or a view that
    // follows it, is still changing would change it again from inside that change.
    if (m_redirectQueued)
        return;
    // At most one redirect is queued at a time. The flag is cleared when it runs, so a later
    // change can queue the next one.
    m_redirectQueued = true;
    QMetaObject::invokeMethod(this, &CommunityContext::redirect, Qt::QueuedConnection);
}

void CommunityContext::redirect() {
    m_redirectQueued = false;
    if (!m_started || m_closed)
        return;
    Router& router = m_app->router();
    // From "index", once the servers are loaded, the first server is opened. replace is used, so
    // the index page is not left in the history.
    if (router.route() == QLatin1String("index") && m_serversReady && !m_servers.isEmpty()) {
        router.replace(serverRoute(m_servers.first().id));
        return;
    }
    // From a bare server route, once the channels are loaded, the first channel in the order the
    // backend returned opens.
    if (router.route() == QLatin1String("server") && m_channelsReady && !m_channels.isEmpty())
        router.replace(channelRoute(m_serverId, m_channels.first().id));
}

std::optional<Server> CommunityContext::server() const {
    // Nothing when no server is open, or when the open id is not in m_servers, for example before
    // the list loads or after leaving.
    if (m_serverId.isEmpty())
        return std::nullopt;
    for (const Server& server : m_servers) {
        if (server.id == m_serverId)
            return server;
    }
    return std::nullopt;
}

QString CommunityContext::channelId() const {
    return m_channelId;
}

QString CommunityContext::serverName() const {
    const std::optional<Server> open = server();
    return open ? open->name : QString();
}

bool CommunityContext::isOwner() const {
    const std::optional<Server> open = server();
    const QString self = selfId();
    return open && !self.isEmpty() && open->ownerId == self;
}

std::optional<Member> CommunityContext::memberEntry(const QString& userId) const {
    for (const Member& member : m_members) {
        if (member.userId == userId)
            return member;
    }
    return std::nullopt;
}

// right points to one of the bool fields of ServerRole. The result is true when any role of the
// own member entry has that field set, for example canManageChannels.
bool CommunityContext::ownRoleAllows(bool ServerRole::*right) const {
    const std::optional<Member> own = memberEntry(selfId());
    // An empty own id grants nothing, even if some member entry had an empty userId.
    if (!own || selfId().isEmpty())
        return false;
    return std::any_of(own->roles.begin(), own->roles.end(),
                       [&](const ServerRole& role) { return role.*right; });
}

bool CommunityContext::canArrange() const {
    return isOwner() || ownRoleAllows(&ServerRole::canManageChannels);
}

bool CommunityContext::canManageVoice() const {
    return isOwner() || ownRoleAllows(&ServerRole::canManageVoice);
}

QHash<QString, int> CommunityContext::mentionCounts() const {
    // Counts only the open server's mentions, by channel. Example: two mentions in channel c give
    // counts["c"] == 2, and mentions in other servers are skipped.
    QHash<QString, int> counts;
    for (const Mention& mention : m_mentions) {
        if (!m_serverId.isEmpty() && mention.serverId == m_serverId)
            ++counts[mention.channelId];
    }
    return counts;
}

bool CommunityContext::previewMode() const {
    return m_app && m_app->authObject() && m_app->authObject()->backend().mode() == BackendMode::Preview;
}

bool CommunityContext::hasUnreadNotices() const {
    return std::any_of(m_notices.begin(), m_notices.end(),
                       [](const Notice& notice) { return !notice.readAt.has_value(); });
}

QString CommunityContext::homeState() const {
    // "loading" until the first server list is in, even a failed one, then "empty" or "opening".
    if (!m_serversReady)
        return QStringLiteral("loading");
    return m_servers.isEmpty() ? QStringLiteral("empty") : QStringLiteral("opening");
}

QString CommunityContext::landingState() const {
    if (!m_channelsReady)
        return QStringLiteral("loading");
    return m_channels.isEmpty() ? QStringLiteral("empty") : QStringLiteral("opening");
}

QString CommunityContext::homeText() const {
    const QString state = homeState();
    if (state == QLatin1String("loading"))
        return QStringLiteral("Loading your servers…");
    if (state == QLatin1String("opening"))
        return QStringLiteral("Opening your server…");
    return QStringLiteral("You are not in a server yet.");
}

QString CommunityContext::homeDetail() const {
    if (homeState() != QLatin1String("empty"))
        return {};
    return QStringLiteral(
        "Create one for your people, or join with a code someone sent you. The plus and person "
        "buttons are on the left.");
}

QString CommunityContext::landingText() const {
    const QString state = landingState();
    if (state == QLatin1String("loading"))
        return QStringLiteral("Loading channels…");
    if (state == QLatin1String("opening"))
        return QStringLiteral("Opening a channel…");
    return QStringLiteral("This server has no channels yet.");
}

// An empty result means the channel can be shown.
QString CommunityContext::channelUnavailableText(const QString& channelId) const {
    if (!m_channelsReady)
        return QStringLiteral("Loading channel…");
    const bool known = std::any_of(m_channels.begin(), m_channels.end(),
                                   [&](const Channel& channel) { return channel.id == channelId; });
    // The channel is unavailable when it is not in the loaded list, no open server is known, or
    // nobody is signed in.
    if (!known || !hasServer() || selfId().isEmpty())
        return QStringLiteral("That channel is not available.");
    return {};
}

// --- loading ----------------------------------------------------------------------------------

QCoro::Task<void> CommunityContext::loadAtOpen() {
    // Guards every step after an await, since the object may be destroyed while one is suspended.
    QPointer<CommunityContext> self(this);
    Backend& backend = this->backend();
    // All three at once; each is looked at as it ends.
    QCoro::Task<QList<Server>> servers = backend.listServers();
    QCoro::Task<QList<PublicProfile>> blocks = backend.listBlocks();
    QCoro::Task<QList<Notice>> notices = backend.listNotices();

    QList<Server> serverList;
    std::exception_ptr failure;
    try {
        serverList = co_await std::move(servers);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || self->m_closed)
        co_return;
    // A failed server list is reported, yet the list still counts as loaded and is applied empty,
    // so the home screen shows "empty" instead of loading forever.
    if (failure)
        self->report(failure);
    self->m_serversReady = true;
    self->applyServers(std::move(serverList));
    // The invite kept at sign-in runs only after the server list is in, so its own list reload
    // comes later.
    self->continueInvite();

    try {
        // Blocked people and notices are optional: a failure of either is only logged.
        const QList<PublicProfile> blocked = co_await std::move(blocks);
        if (self && !self->m_closed)
            self->applyBlocked(blocked);
    } catch (const std::exception& error) {
        qCInfo(lcCommunity) << "blocked people not loaded:" << error.what();
    }
    try {
        QList<Notice> loaded = co_await std::move(notices);
        if (self && !self->m_closed) {
            self->m_notices = std::move(loaded);
            emit self->noticesChanged();
        }
    } catch (const std::exception& error) {
        qCInfo(lcCommunity) << "notices not loaded:" << error.what();
    }
}

QCoro::Task<void> CommunityContext::refreshServers() {
    QPointer<CommunityContext> self(this);
    Backend& backend = this->backend();
    // Failures are left to the caller. reloadServers, openNewServer and leave report them.
    QList<Server> servers = co_await backend.listServers();
    if (self && !self->m_closed)
        self->applyServers(std::move(servers));
}

void CommunityContext::applyServers(QList<Server> servers) {
    m_servers = std::move(servers);
    updateServerModel();
    emit serversChanged();
    emit serverChanged();
    emit columnsChanged();
    emit homeChanged();
    // A new list may give the index route a server to open.
    followRedirects();
}

void CommunityContext::updateServerModel() {
    // The servers that have any unread mention, so the server list can mark them.
    QSet<QString> mentioned;
    for (const Mention& mention : m_mentions)
        mentioned.insert(mention.serverId);
    m_serverModel->update(m_servers, m_serverId, mentioned);
}

void CommunityContext::updateMemberModel() {
    m_memberModel->update(m_members, m_blockedIds, selfId());
}

void CommunityContext::setChannelsReady(bool ready) {
    m_channelsReady = ready;
    // Bumped on every call, including each finished load that keeps ready true.
    ++m_channelsVersion;
    emit channelsChanged();
    emit homeChanged();
}

void CommunityContext::refreshChannels() {
    requestChannelLoad();
}

void CommunityContext::requestChannelLoad() {
    // With no open server there is nothing to load.
    if (m_closed || m_serverId.isEmpty())
        return;
    // One load at a time; changes announced meanwhile load once more afterwards.
    if (m_loadRunning) {
        m_loadPending = true;
        return;
    }
    m_loadRunning = true;
    // The task is not awaited, so the load runs on its own and clears m_loadRunning when it ends.
    loadChannels(m_epoch);
}

QCoro::Task<void> CommunityContext::loadChannels(quint64 epoch) {
    QPointer<CommunityContext> self(this);
    Backend& backend = this->backend();
    // Copied because m_serverId may change while the requests are pending.
    const QString serverId = m_serverId;
    QCoro::Task<QList<Channel>> channelsTask = backend.listChannels(serverId);
    QCoro::Task<QList<ChannelCategory>> categoriesTask = backend.listCategories(serverId);
    QCoro::Task<QList<Member>> membersTask = backend.listMembers(serverId);

    QList<Channel> channels;
    QList<ChannelCategory> categories;
    QList<Member> members;
    std::exception_ptr failure;
    try {
        channels = co_await std::move(channelsTask);
    } catch (...) {
        // The first failure among channels and members is kept for the report. A failure of the
        // members list does not replace an earlier one.
        failure = std::current_exception();
    }
    try {
        categories = co_await std::move(categoriesTask);
    } catch (const std::exception& error) {
        // The list works without categories: every channel then stands outside one.
        qCInfo(lcCommunity) << "categories not loaded:" << error.what();
        categories.clear();
    }
    try {
        members = co_await std::move(membersTask);
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    // A stale or orphaned load ends here without touching any state, m_loadRunning included, since
    // switchServer already reset it.
    if (!self || self->m_closed || self->m_epoch != epoch)
        co_return;

    self->m_loadRunning = false;
    if (failure) {
        // On any failure all three lists are cleared together, so channels and members from
        // different answers never mix.
        self->m_channels.clear();
        self->m_categories.clear();
        self->m_members.clear();
    } else {
        self->m_channels = std::move(channels);
        self->m_categories = std::move(categories);
        self->m_members = std::move(members);
    }
    self->updateMemberModel();
    // Ready even after a failure, so the landing page shows "empty" rather than loading forever.
    self->setChannelsReady(true);
    emit self->membersChanged();
    emit self->serverChanged();
    if (failure) {
        const QString message = friendlyError(failure);
        self->notify(message);
        // Example: a message that contains "not in this server" leaves the server. The co_return
        // then skips the pending reload and the redirect, since the route is about to go to "/".
        if (meansNoAccess(message)) {
            self->leaveDeniedServer(serverId);
            co_return;
        }
    } else {
        // The mentions follow each new channel list.
        self->watchMentionsNow();
        self->loadMentions();
    }
    if (self->m_loadPending) {
        // Requests that came in during this load are served by one more load.
        self->m_loadPending = false;
        self->requestChannelLoad();
    }
    self->followRedirects();
}

void CommunityContext::leaveDeniedServer(const QString& serverId) {
    // The server is known to be out of reach: it leaves the list at once, so "/" does not lead back
    // to it, and the list is read again to see what else changed.
    QList<Server> servers = m_servers;
    servers.removeIf([&](const Server& server) { return server.id == serverId; });
    // Removing the server here refreshes the model and queues a redirect, without waiting for the
    // reload.
    applyServers(std::move(servers));
    reloadServers();
    // Queued, as a redirect: this may run inside the route change that opened the server.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_closed)
                m_app->router().replace(QStringLiteral("/"));
        },
        Qt::QueuedConnection);
}

QCoro::Task<void> CommunityContext::refreshMembers() {
    QPointer<CommunityContext> self(this);
    Backend& backend = this->backend();
    // The epoch is taken before the request, so a server switch during it drops the answer.
    const quint64 epoch = m_epoch;
    if (m_serverId.isEmpty())
        co_return;
    QList<Member> members = co_await backend.listMembers(m_serverId);
    if (!self || self->m_closed || self->m_epoch != epoch)
        co_return;
    self->m_members = std::move(members);
    self->updateMemberModel();
    emit self->membersChanged();
    emit self->serverChanged();
}

QCoro::Task<void> CommunityContext::refreshBlocked() {
    QPointer<CommunityContext> self(this);
    Backend& backend = this->backend();
    const QList<PublicProfile> blocks = co_await backend.listBlocks();
    if (self && !self->m_closed)
        self->applyBlocked(blocks);
}

void CommunityContext::applyBlocked(const QList<PublicProfile>& blocks) {
    // The ids are rebuilt from the full answer, so people unblocked elsewhere are dropped too.
    m_blockedIds.clear();
    for (const PublicProfile& profile : blocks)
        m_blockedIds.insert(profile.id);
    updateMemberModel();
    emit blockedChanged();
}

// --- mentions ---------------------------------------------------------------------------------

void CommunityContext::watchMentionsNow() {
    // Each call stores a new watch handle in place of the old one. Each signal from the watch
    // reads the whole list again.
    m_mentionWatch = backend().watchMentions([this] {
        if (!m_closed)
            loadMentions();
    });
}

QCoro::Task<void> CommunityContext::loadMentions() {
    QPointer<CommunityContext> self(this);
    Backend& backend = this->backend();
    // Each load gets a rising number. Example: loads 3 and 4 are pending and 4 answers first and
    // is shown, so 3 arrives with 3 < 4 and is dropped.
    const quint64 turn = ++m_mentionLoads;
    QList<Mention> mentions;
    try {
        mentions = co_await backend.listMentions();
    } catch (const std::exception& error) {
        qCInfo(lcCommunity) << "mentions not loaded:" << error.what();
        co_return;
    }
    // An answer older than one already shown is dropped.
    if (!self || self->m_closed || turn < self->m_mentionsShown)
        co_return;
    self->m_mentionsShown = turn;
    // Only a mention that was not unread before is news: reading mentions elsewhere is reported too.
    // The first list after opening only says what is unread.
    const std::optional<QSet<QString>> known =
        self->m_mentionsLoaded ? std::optional(mentionIds(self->m_mentions)) : std::nullopt;
    self->m_mentions = std::move(mentions);
    self->m_mentionsLoaded = true;
    self->updateServerModel();
    emit self->mentionsChanged();
    if (!known)
        co_return;
    // Only the first mention not seen before raises a notice, once per answer, however many are
    // new.
    for (const Mention& mention : std::as_const(self->m_mentions)) {
        if (known->contains(mention.id))
            continue;
        const QString body = mentionBody(mention.channelId, self->m_channels);
        // The desktop notice is sent only when the app offers desktop features. The signal is
        // always emitted.
        if (DesktopFeatures* desktop = self->m_app->desktop())
            desktop->notifyDesktop(mentionTitle(), body);
        emit self->mentionNotified(mentionTitle(), body);
        break;
    }
}

// --- the invite kept at sign-in ---------------------------------------------------------------

void CommunityContext::continueInvite() {
    // Runs only between start and close.
    if (m_started && !m_closed)
        runInvite();
}

QCoro::Task<void> CommunityContext::runInvite() {
    SessionStore& store = m_app->sessionStore();
    const std::optional<QString> code = store.get(SessionStore::joinKey());
    // Nothing happens without a code or while a join is already running. The join that finishes
    // calls continueInvite, which picks up a code kept meanwhile.
    if (!code || store.joinRunning())
        co_return;
    // A blank code is dropped without asking the backend.
    if (code->trimmed().isEmpty()) {
        store.remove(SessionStore::joinKey());
        co_return;
    }
    // The claim is released after the join answer: at once on failure, and on success after the
    // server list reload.
    store.claimJoin();
    QPointer<CommunityContext> self(this);
    Backend& backend = this->backend();
    // Taken before the awaits, so the router is reached through this reference at the end.
    Router& router = m_app->router();

    std::optional<Server> joined;
    std::exception_ptr failure;
    try {
        joined = co_await backend.joinServer(*code);
    } catch (...) {
        failure = std::current_exception();
    }
    // A code kept meanwhile from another link waits for its own turn.
    if (store.get(SessionStore::joinKey()) == code)
        store.remove(SessionStore::joinKey());
    if (failure) {
        store.releaseJoin();
        if (self && !self->m_closed)
            self->report(failure);
        co_return;
    }
    std::optional<QList<Server>> servers;
    // A failed reload is only logged. The join is still announced and the joined server is opened.
    try {
        servers = co_await backend.listServers();
    } catch (const std::exception& error) {
        qCInfo(lcCommunity) << "server list not reloaded after joining:" << error.what();
    }
    // Released before the self check, so the store's claim ends even when this object is gone.
    store.releaseJoin();
    if (!self || self->m_closed)
        co_return;
    if (servers)
        self->applyServers(std::move(*servers));
    self->notify(QStringLiteral("You joined ") + joined->name + QLatin1Char('.'));
    router.push(serverRoute(joined->id));
    // Another code may have been kept while this one ran.
    self->continueInvite();
}

// --- voice ------------------------------------------------------------------------------------

void CommunityContext::playTone(const QString& kind) {
    if (m_app) {
        if (DesktopFeatures* desktop = m_app->desktop())
            desktop->playVoiceTone(kind);
    }
    // tonePlayed is emitted even without an app or desktop features.
    emit tonePlayed(kind);
}

// --- the flash banner, drawers and columns ----------------------------------------------------

void CommunityContext::notify(const QString& text) {
    m_flash.notify(text);
}

void CommunityContext::report(const std::exception_ptr& failure) {
    const QString message = friendlyError(failure);
    qCInfo(lcCommunity) << "reported:" << message;
    notify(message);
}

void CommunityContext::followConnection() {
    if (m_closed)
        return;
    // Shows the lost-updates text while auth reports the loss, and clears the notice otherwise.
    setConnectionNotice(m_app->auth().liveUpdatesLost() ? liveUpdatesLostText() : QString());
}

void CommunityContext::setConnectionNotice(const QString& text) {
    // The same text twice emits nothing.
    if (text == m_connectionNotice)
        return;
    m_connectionNotice = text;
    emit connectionNoticeChanged();
}

void CommunityContext::setDrawer(const QString& drawer) {
    static const QStringList known{QStringLiteral("servers"), QStringLiteral("channels"),
                                   QStringLiteral("members")};
    // Any name other than the three known drawers closes the drawer.
    const QString next = known.contains(drawer) ? drawer : QString();
    if (next == m_drawer)
        return;
    m_drawer = next;
    emit drawerChanged();
    emit columnsChanged();
}

void CommunityContext::setWindowWidth(qreal width) {
    // Widths that compare as nearly equal are ignored, so tiny resize noise does not recompute the
    // columns.
    if (qFuzzyCompare(width, m_windowWidth))
        return;
    m_windowWidth = width;
    emit columnsChanged();
}

// --- moving around ----------------------------------------------------------------------------

void CommunityContext::reloadServers() {
    // The QPointer is a parameter of the coroutine, not a capture, so it lives in the coroutine
    // frame after this temporary lambda is gone.
    [](QPointer<CommunityContext> self) -> QCoro::Task<void> {
        try {
            co_await self->refreshServers();
        } catch (...) {
            if (self)
                self->report(std::current_exception());
        }
    }(this);
}

void CommunityContext::reloadMembers() {
    [](QPointer<CommunityContext> self) -> QCoro::Task<void> {
        try {
            co_await self->refreshMembers();
        } catch (...) {
            if (self)
                self->report(std::current_exception());
        }
    }(this);
}

void CommunityContext::openServer(const QString& serverId) {
    if (!m_started || serverId.isEmpty())
        return;
    // On a narrow window, opening a server opens the channels drawer. On a wide one it closes any
    // drawer.
    setDrawer(narrow() ? QStringLiteral("channels") : QString());
    Router& router = m_app->router();
    const QString target = serverRoute(serverId);
    // Pushes only when the path differs, so opening the open server adds no history entry.
    if (router.path() != target)
        router.push(target);
}

void CommunityContext::openNewServer(const QString& serverId) {
    if (!m_started || serverId.isEmpty())
        return;
    // The list is refreshed first so the new server is known when it opens. It is opened even if
    // the refresh failed.
    [](QPointer<CommunityContext> self, QString serverId) -> QCoro::Task<void> {
        try {
            co_await self->refreshServers();
        } catch (...) {
            if (self)
                self->report(std::current_exception());
        }
        if (self && !self->m_closed)
            self->openServer(serverId);
    }(this, serverId);
}

void CommunityContext::dialogFinished(const QString& dialog, const QVariantMap& target,
                                      const QString& result) {
    if (result.isEmpty())
        return;
    // These dialogs return the new server's id. A channel dialog whose target has no channelId was
    // a creation, as headerAction sends it, so its result is the new channel to open.
    if (dialog == QLatin1String("createServer") || dialog == QLatin1String("joinServer"))
        openNewServer(result);
    else if (dialog == QLatin1String("channel") &&
             target.value(QStringLiteral("channelId")).toString().isEmpty())
        openChannel(result);
}

void CommunityContext::openChannel(const QString& channelId) {
    if (!m_started || m_serverId.isEmpty() || channelId.isEmpty())
        return;
    setDrawer(QString());
    Router& router = m_app->router();
    const QString target = channelRoute(m_serverId, channelId);
    if (router.path() != target)
        router.push(target);
}

void CommunityContext::stepChannel(int step) {
    // Steps through every listed channel in the order the list shows, across categories.
    const QList<Channel> listed = ChannelOrder(m_channels, m_categories).listed();
    if (listed.isEmpty())
        return;
    qsizetype at = -1;
    for (qsizetype i = 0; i < listed.size(); ++i) {
        if (listed.at(i).id == m_channelId)
            at = i;
    }
    // Any positive step moves one down, and anything else, zero included, moves one up. Example:
    // for [a, b, c] with no current channel, a step of -1 opens c. From c, +1 does nothing.
    const qsizetype next = at < 0 ? (step > 0 ? 0 : listed.size() - 1) : at + (step > 0 ? 1 : -1);
    if (next < 0 || next >= listed.size())
        return;
    openChannel(listed.at(next).id);
}

QVariantMap CommunityContext::channelInfo(const QString& channelId) const {
    for (const Channel& channel : m_channels) {
        if (channel.id == channelId) {
            return {{QStringLiteral("found"), true},
                    {QStringLiteral("id"), channel.id},
                    {QStringLiteral("name"), channel.name},
                    {QStringLiteral("kind"), channel.kind},
                    {QStringLiteral("categoryId"), channel.categoryId.value_or(QString())}};
        }
    }
    return {{QStringLiteral("found"), false}};
}

// --- menus ------------------------------------------------------------------------------------

QVariantList CommunityContext::serverMenu(const QString& serverId) const {
    // Settings is always offered. Leave is added only for a known server whose owner is not the
    // own id.
    QVariantList entries{menuEntry(QStringLiteral("settings"), QStringLiteral("Server settings"), false,
                                   QString(), QStringLiteral("serverSettings"))};
    for (const Server& server : m_servers) {
        if (server.id == serverId && server.ownerId != selfId())
            entries.append(menuEntry(QStringLiteral("leave"), QStringLiteral("Leave server"), true));
    }
    return entries;
}

void CommunityContext::serverAction(const QString& serverId, const QString& action) {
    if (action == QLatin1String("settings")) {
        // Opens the server first, so the settings dialog comes up over it.
        openServer(serverId);
        emit dialogRequested(QStringLiteral("serverSettings"), {{QStringLiteral("serverId"), serverId}});
    } else if (action == QLatin1String("leave")) {
        // Leaving from the server list is not announced and does not change the route.
        leave(serverId, false);
    }
}

QVariantList CommunityContext::headerMenu() const {
    if (!hasServer())
        return {};
    QVariantList entries{menuEntry(QStringLiteral("settings"), QStringLiteral("Server settings"), false,
                                   QString(), QStringLiteral("serverSettings"))};
    // The owner may create channels and edit roles. Anyone else may only leave.
    if (isOwner()) {
        entries.append(menuEntry(QStringLiteral("createChannel"), QStringLiteral("Create channel"), false,
                                 QString(), QStringLiteral("channel")));
        entries.append(menuEntry(QStringLiteral("roles"), QStringLiteral("Roles"), false, QString(),
                                 QStringLiteral("roles")));
    } else {
        entries.append(menuEntry(QStringLiteral("leave"), QStringLiteral("Leave server"), true));
    }
    return entries;
}

void CommunityContext::headerAction(const QString& action) {
    if (!hasServer())
        return;
    const QVariantMap target{{QStringLiteral("serverId"), m_serverId}};
    if (action == QLatin1String("settings")) {
        emit dialogRequested(QStringLiteral("serverSettings"), target);
    } else if (action == QLatin1String("createChannel") && isOwner()) {
        QVariantMap channel = target;
        // An empty channelId marks a new channel, which dialogFinished then opens.
        channel.insert(QStringLiteral("channelId"), QString());
        channel.insert(QStringLiteral("kind"), QStringLiteral("text"));
        channel.insert(QStringLiteral("categoryId"), QString());
        emit dialogRequested(QStringLiteral("channel"), channel);
    } else if (action == QLatin1String("roles") && isOwner()) {
        emit dialogRequested(QStringLiteral("roles"), target);
    } else if (action == QLatin1String("leave") && !isOwner()) {
        leave(m_serverId, true);
    }
}

QCoro::Task<void> CommunityContext::leave(QString serverId, bool announce) {
    QPointer<CommunityContext> self(this);
    Backend& backend = this->backend();
    QString name;
    // The name is read before leaving, since the refresh afterwards takes the server out of
    // m_servers.
    for (const Server& server : m_servers) {
        if (server.id == serverId)
            name = server.name;
    }
    try {
        co_await backend.leaveServer(serverId);
        if (!self)
            co_return;
        // If either the leave or the refresh fails, the failure is reported and nothing is
        // announced.
        co_await self->refreshServers();
    } catch (...) {
        if (self && !self->m_closed)
            self->report(std::current_exception());
        co_return;
    }
    // Only a leave from the header is announced and goes back to "/".
    if (!self || self->m_closed || !announce)
        co_return;
    self->notify(QStringLiteral("You left ") + name + QLatin1Char('.'));
    self->m_app->router().push(QStringLiteral("/"));
}

QVariantList CommunityContext::accountMenu(bool strip) const {
    QString notices = QStringLiteral("Notices");
    // The strip form marks unread notices and adds icons to the moderator and log out entries.
    if (strip && hasUnreadNotices())
        notices += QStringLiteral(" (new)");
    QVariantList entries{menuEntry(QStringLiteral("profile"), QStringLiteral("Profile and theme"), false,
                                   QString(), QStringLiteral("profile")),
                         menuEntry(QStringLiteral("notices"), notices),
                         menuEntry(QStringLiteral("rules"), QStringLiteral("Community rules")),
                         menuEntry(QStringLiteral("feedback"), QStringLiteral("Send feedback"))};
    if (m_app && m_app->authObject() && m_app->authObject()->isPlatformAdmin())
        entries.append(menuEntry(QStringLiteral("admin"), QStringLiteral("Moderator"), false,
                                 strip ? QStringLiteral("shield") : QString()));
    entries.append(menuEntry(QStringLiteral("logout"), QStringLiteral("Log out"), false,
                             strip ? QStringLiteral("log-out") : QString()));
    return entries;
}

void CommunityContext::accountAction(const QString& action) {
    if (!m_started)
        return;
    // Maps the actions that only change the route to their routes. Unknown actions fall through
    // and do nothing.
    static const QHash<QString, QString> addresses{{QStringLiteral("notices"), QStringLiteral("/notices")},
                                                   {QStringLiteral("rules"), QStringLiteral("/rules")},
                                                   {QStringLiteral("feedback"), QStringLiteral("/feedback")},
                                                   {QStringLiteral("admin"), QStringLiteral("/admin")}};
    if (action == QLatin1String("profile"))
        emit dialogRequested(QStringLiteral("profile"), {{QStringLiteral("community"), QVariant::fromValue(this)}});
    else if (action == QLatin1String("logout"))
        m_app->auth().signOut();
    else if (addresses.contains(action))
        m_app->router().push(addresses.value(action));
}

QVariantList CommunityContext::memberMenu(const QString& userId, bool rightClick) const {
    Q_UNUSED(rightClick); // both menus hold the same entries; the block message differs
    const std::optional<Member> member = memberEntry(userId);
    if (!member)
        return {};
    // For the own entry, only the profile is offered.
    if (userId == selfId())
        return {menuEntry(QStringLiteral("profile"), QStringLiteral("Profile and theme"), false, QString(),
                          QStringLiteral("profile"))};
    QVariantList entries{menuEntry(QStringLiteral("report"),
                                   QStringLiteral("Report ") + member->profile.displayName, false, QString(),
                                   QStringLiteral("report"))};
    if (m_blockedIds.contains(userId))
        entries.append(menuEntry(QStringLiteral("unblock"), QStringLiteral("Unblock")));
    else
        entries.append(menuEntry(QStringLiteral("block"), QStringLiteral("Block")));
    // Only the owner may ban, and never a member whose role is "owner".
    if (isOwner() && member->role != QLatin1String("owner"))
        entries.append(menuEntry(QStringLiteral("ban"), QStringLiteral("Ban from server"), true, QString(),
                                 QStringLiteral("ban")));
    return entries;
}

void CommunityContext::memberAction(const QString& userId, const QString& action, bool rightClick) {
    const std::optional<Member> member = memberEntry(userId);
    if (!member)
        return;
    const QString name = member->profile.displayName;
    if (action == QLatin1String("profile") && userId == selfId()) {
        emit dialogRequested(QStringLiteral("profile"), {{QStringLiteral("community"), QVariant::fromValue(this)}});
    } else if (action == QLatin1String("report")) {
        emit dialogRequested(QStringLiteral("report"),
                             {{QStringLiteral("reportTitle"), QStringLiteral("Report ") + name},
                              {QStringLiteral("targetUserId"), userId},
                              {QStringLiteral("targetMessageId"), QString()},
                              {QStringLiteral("serverId"), m_serverId}});
    } else if (action == QLatin1String("block")) {
        // A block from a right-click passes an empty announcement, so nothing is flashed.
        setBlocked(userId, true,
                   rightClick ? QString()
                              : QStringLiteral("Blocked ") + name + QStringLiteral(". They are not told."));
    } else if (action == QLatin1String("unblock")) {
        setBlocked(userId, false, QString());
    } else if (action == QLatin1String("ban") && isOwner() && member->role != QLatin1String("owner")) {
        emit dialogRequested(
            QStringLiteral("ban"),
            {{QStringLiteral("serverId"), m_serverId},
             {QStringLiteral("userId"), userId},
             {QStringLiteral("displayName"), name.isEmpty() ? QStringLiteral("this person") : name}});
    }
}

QCoro::Task<void> CommunityContext::setBlocked(QString userId, bool blocked, QString announcement) {
    QPointer<CommunityContext> self(this);
    Backend& backend = this->backend();
    try {
        if (blocked)
            co_await backend.blockUser(userId);
        else
            co_await backend.unblockUser(userId);
        if (!self)
            co_return;
        // The blocked list is read back from the backend instead of being edited here, so it
        // matches what the backend holds.
        co_await self->refreshBlocked();
    } catch (...) {
        if (self && !self->m_closed)
            self->report(std::current_exception());
        co_return;
    }
    // Announced only after the change and the refresh have both succeeded, and only when there is
    // a text.
    if (self && !self->m_closed && !announcement.isEmpty())
        self->notify(announcement);
}

} // namespace tavrel
