/*
 * Drives one channel's view. Once the community and channel id are set and QML completes the
 * component, start connects viewer refreshes to community and auth signals, subscribes to live
 * message changes, and launches coroutines for the first page, mention reading and roles. Each
 * coroutine keeps a QPointer to this object and checks m_closed after every await, so answers that
 * arrive after close or destruction are dropped. Sends are chained through m_lastSend so each one
 * waits for the send before it. The stuck flag decides whether a list change emits followBottom or
 * raises the "New messages" pill, and edit and delete keep a target id plus a working flag for
 * their dialogs.
 */
#include "ChannelViewModel.h"

#include "AppContext.h"
#include "AuthContext.h"
#include "Backend.h"
#include "CommunityContext.h"
#include "FriendlyError.h"
#include "Rules.h"
#include "Time.h"

#include <QClipboard>
#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPromise>
#include <QQmlInfo>
#include <QScopeGuard>
#include <QUrl>
#include <QUuid>

#include <stdexcept>

namespace tavrel {

namespace {

// Builds one menu entry in the {action, text, destructive} shape; messageAction later compares the
// same action name.
QVariantMap action(const QString& name, const QString& text, bool destructive = false) {
    return {{QStringLiteral("action"), name},
            {QStringLiteral("text"), text},
            {QStringLiteral("destructive"), destructive}};
}

// A random UUID without braces; it gives pending messages and their local attachments ids that do
// not collide.
QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

ChannelViewModel::ChannelViewModel(QObject* parent)
    : QObject(parent), m_messages(new MessageListModel(this)), m_composer(new ComposerModel(this)) {
    // statusText says the channel is empty only when there are no rows, so row count changes must
    // refresh the status properties too.
    connect(m_messages, &MessageListModel::countChanged, this, &ChannelViewModel::statusChanged);
}

ChannelViewModel::~ChannelViewModel() {
    // Cancelling the subscription here stops its callback once the object is gone; coroutines
    // still waiting find their QPointer null.
    close();
}

CommunityContext* ChannelViewModel::community() const {
    return m_community;
}

void ChannelViewModel::setCommunity(CommunityContext* community) {
    if (community == m_community)
        return;
    // After start, the listener and loads are bound to the first community and channel, so
    // changing either throws.
    if (m_started)
        throw std::logic_error("The channel view already shows a channel.");
    m_community = community;
    emit setupChanged();
}

void ChannelViewModel::setChannelId(const QString& channelId) {
    if (channelId == m_channelId)
        return;
    if (m_started)
        throw std::logic_error("The channel view already shows a channel.");
    m_channelId = channelId;
    emit setupChanged();
}

// QML calls this after every property is set. A logic_error from start, such as a missing channel
// id, becomes a QML warning on this object instead of escaping.
void ChannelViewModel::componentComplete() {
    try {
        start();
    } catch (const std::logic_error& error) {
        qmlWarning(this) << error.what();
    }
}

Backend& ChannelViewModel::backend() const {
    // Every backend call goes through the community, so the community has to be set before any
    // load, send or action.
    return CommunityContext::require(m_community).backend();
}

void ChannelViewModel::start() {
    if (m_started)
        return;
    // Both checks run before m_started is set, so a start that throws leaves the setup changeable
    // and start can be called again.
    CommunityContext& community = CommunityContext::require(m_community);
    if (m_channelId.isEmpty())
        throw std::logic_error("The channel view has no channel.");
    m_started = true;

    // Any change to members, blocked users, the server or the channel list rebuilds the viewer
    // data and the composer's people lists.
    for (auto changed : {&CommunityContext::membersChanged, &CommunityContext::blockedChanged,
                         &CommunityContext::serverChanged, &CommunityContext::channelsChanged})
        connect(&community, changed, this, &ChannelViewModel::refreshViewer);
    if (AppContext* app = community.app())
        connect(&app->auth(), &AuthContext::changed, this, &ChannelViewModel::refreshViewer);
    refreshViewer();

    // The change callback can run after this object is gone; the QPointer turns that into a no-op,
    // and m_closed drops changes after close.
    QPointer<ChannelViewModel> self(this);
    m_changes = backend().onMessages(m_channelId, [self](const MessageChange& change) {
        if (self && !self->m_closed)
            self->applyChange(change);
    });
    // The task is not awaited; it runs by itself and reports through setStatus.
    loadFirstPage();
    // Its answer and failure do not matter here.
    [](Backend& backend, QString channelId) -> QCoro::Task<void> {
        // The backend and channel id are passed as parameters rather than captured, because
        // parameters are copied into the coroutine frame while a temporary lambda's captures would
        // not outlive this statement.
        try {
            co_await backend.markChannelMentionsRead(channelId);
        } catch (...) {
        }
    }(backend(), m_channelId);
    // loadRoles reads the server id from m_community before its first await.
    loadRoles();
}

void ChannelViewModel::close() {
    // After this, the change callback and every coroutine's post-await check discard whatever
    // arrives.
    m_closed = true;
    m_changes.cancel();
}

void ChannelViewModel::refreshViewer() {
    // Reached from community and auth signals as well as from start and loadRoles, so a cleared
    // community is tolerated.
    if (!m_community)
        return;
    const CommunityContext& community = *m_community;
    MessageViewer viewer;
    viewer.selfId = community.selfId();
    if (AppContext* app = community.app(); app && app->auth().profile())
        viewer.selfName = app->auth().profile()->displayName;
    // Our roles come from the member entry with our id; when we are not listed they stay empty.
    for (const Member& member : community.memberList()) {
        if (member.userId == viewer.selfId)
            viewer.selfRoles = member.roles;
    }
    if (const auto server = community.server())
        viewer.ownerId = server->ownerId;
    viewer.members = community.memberList();
    viewer.blockedIds = community.blockedIds();
    m_messages->setViewer(std::move(viewer));
    // The composer's channel name and kind change only when this channel is found in the
    // community's list.
    for (const Channel& channel : community.channels()) {
        if (channel.id == m_channelId)
            m_composer->setChannel(channel.name, channel.kind);
    }
    // m_roles stays empty until loadRoles answers, and loadRoles then calls refreshViewer again.
    m_composer->setPeople(m_roles, community.memberList(), community.selfId());
}

QString ChannelViewModel::statusText() const {
    // Checked in order: loading, then error, then an empty list; a ready channel with rows shows
    // nothing.
    if (m_status == QLatin1String("loading"))
        return QStringLiteral("Loading messages…");
    if (m_status == QLatin1String("error"))
        return m_error;
    if (m_messages->rowCount() == 0)
        return QStringLiteral("Nothing has been said here yet. Start the conversation.");
    return {};
}

void ChannelViewModel::setStatus(const QString& status, const QString& error) {
    m_status = status;
    m_error = error;
    emit statusChanged();
}

void ChannelViewModel::setStuck(bool stuck, bool showNewMessages) {
    // Emits only on a real change, because scrolled calls this for every scroll step.
    if (stuck == m_stuck && showNewMessages == m_showNewMessages)
        return;
    m_stuck = stuck;
    m_showNewMessages = showNewMessages;
    emit scrollStateChanged();
}

void ChannelViewModel::listChanged() {
    // Called after each list change; it moves the view only while the view is stuck to the bottom.
    if (m_stuck)
        emit followBottom();
}

void ChannelViewModel::notify(const QString& text) {
    if (m_community)
        m_community->notify(text);
}

// --- loading and live changes -----------------------------------------------------------------

QCoro::Task<void> ChannelViewModel::loadFirstPage() {
    // The pointer, backend and channel id are taken before the first await, because the object may
    // be closed or destroyed while the request is pending.
    QPointer<ChannelViewModel> self(this);
    Backend& backend = this->backend();
    const QString channelId = m_channelId;
    try {
        const MessagePage page = co_await backend.listMessages(channelId, std::nullopt);
        if (!self || self->m_closed)
            co_return;
        self->m_hasMore = page.hasMore;
        self->m_messages->merge(page.messages);
        // The first page always sticks to the bottom without the pill, so the following
        // listChanged emits followBottom.
        self->setStuck(true, false);
        self->setStatus(QStringLiteral("ready"));
        self->listChanged();
    } catch (...) {
        // The friendly error text becomes m_error, which statusText then shows in place of the
        // list.
        if (self && !self->m_closed)
            self->setStatus(QStringLiteral("error"), friendlyError(std::current_exception()));
    }
}

void ChannelViewModel::applyChange(const MessageChange& change) {
    // An Upsert that carries no message is ignored; a Remove uses only change.id.
    if (change.type == MessageChange::Type::Upsert && change.message)
        m_messages->upsert(*change.message);
    else if (change.type == MessageChange::Type::Remove)
        m_messages->remove(change.id);
    // When the view is not stuck, every live change, removals included, turns the pill on.
    if (!m_stuck)
        setStuck(false, true);
    listChanged();
}

void ChannelViewModel::loadEarlier(const QString& anchorId) {
    // One earlier-page load at a time, and only after the first page is ready; m_hasMore is not
    // consulted here.
    if (m_loadingEarlier || m_status != QLatin1String("ready"))
        return;
    const auto oldest = m_messages->oldestStoredTime();
    // With no stored message there is no time to page back from.
    if (!oldest)
        return;
    m_loadingEarlier = true;
    emit statusChanged();
    loadEarlierPage(*oldest, anchorId);
}

QCoro::Task<void> ChannelViewModel::loadEarlierPage(QString before, QString anchorId) {
    QPointer<ChannelViewModel> self(this);
    Backend& backend = this->backend();
    const QString channelId = m_channelId;
    try {
        const MessagePage page = co_await backend.listMessages(channelId, before);
        if (!self || self->m_closed)
            co_return;
        self->m_hasMore = page.hasMore;
        self->m_loadingEarlier = false;
        self->m_messages->merge(page.messages);
        // keepAnchor is emitted instead of listChanged, so earlier messages never pull a stuck
        // view to the bottom and the top row stays in place.
        emit self->statusChanged();
        emit self->keepAnchor(anchorId);
    } catch (...) {
        if (!self || self->m_closed)
            co_return;
        // The flag is cleared so the user can try again; the error goes to notify rather than the
        // status, so the loaded list stays visible.
        self->m_loadingEarlier = false;
        emit self->statusChanged();
        self->notify(friendlyError(std::current_exception()));
    }
}

QCoro::Task<void> ChannelViewModel::loadRoles() {
    QPointer<ChannelViewModel> self(this);
    // Unlike the other loads, this reads m_community directly rather than through
    // CommunityContext::require.
    const QString serverId = m_community->serverId();
    QList<ServerRole> roles;
    try {
        roles = co_await backend().listRoles(serverId);
    } catch (...) {
        // A failed role load counts as no roles, so member suggestions still work.
        roles.clear(); // suggestions go on without roles
    }
    if (!self || self->m_closed)
        co_return;
    self->m_roles = roles;
    self->refreshViewer();
}

// --- scrolling --------------------------------------------------------------------------------

void ChannelViewModel::scrolled(qreal distanceBelow) {
    // stickDistance is 80: 50 left below sticks and hides the pill, while 200 below unsticks and
    // leaves the pill as it was.
    const bool stuck = distanceBelow < stickDistance;
    setStuck(stuck, stuck ? false : m_showNewMessages);
}

void ChannelViewModel::jumpToBottom() {
    setStuck(true, false);
    emit followBottom();
}

// --- sending ----------------------------------------------------------------------------------

void ChannelViewModel::send() {
    // Without a community, with the view closed or when signed out, the send is ignored silently
    // and the draft stays in the composer.
    if (!m_community || m_closed)
        return;
    AppContext* app = m_community->app();
    if (!app || !app->auth().profile())
        return;
    const Profile me = *app->auth().profile();
    m_composer->setErrorText(QString());
    const ComposerModel::Draft draft = m_composer->draft();
    const QString tooLarge = QStringLiteral("Each file can be up to 50 MB.");

    // The size on disk is checked first to avoid reading an oversized file; the read blob is
    // checked again below because the file may change in between.
    if (draft.file && QFileInfo(draft.file->path).size() > kMaxFileBytes) {
        m_composer->setErrorText(tooLarge);
        return;
    }
    QString text;
    try {
        // checkMessageWithFiles returns the text to send or throws a BackendError whose message
        // goes to the error line; the draft stays as it was.
        text = checkMessageWithFiles(draft.text, draft.file.has_value());
    } catch (const BackendError& refusal) {
        m_composer->setErrorText(refusal.message());
        return;
    }

    QList<OutgoingFile> files;
    QList<Attachment> attachments;
    if (draft.file) {
        QFile file(draft.file->path);
        if (!file.open(QIODevice::ReadOnly)) {
            m_composer->setErrorText(QStringLiteral("That file cannot be read."));
            return;
        }
        OutgoingFile outgoing;
        outgoing.blob = file.readAll();
        if (outgoing.blob.size() > kMaxFileBytes) {
            m_composer->setErrorText(tooLarge);
            return;
        }
        if (!draft.file->mimeType.isEmpty())
            outgoing.mimeType = draft.file->mimeType;
        outgoing.name = draft.file->name;
        // The spoiler flag is kept only when the outgoing type is an image.
        outgoing.spoiler = draft.spoiler && outgoing.mimeType.startsWith(QLatin1String("image/"));
        // The local file URL lets the pending row show the attachment before the server has it.
        attachments.append(Attachment{newId(), QString(), outgoing.mimeType, outgoing.blob.size(),
                                      outgoing.spoiler, QUrl::fromLocalFile(draft.file->path).toString()});
        files.append(std::move(outgoing));
    }

    MessageEntry pending;
    // The "pending-" id marks the row as ours and unsent; the entry keeps text and files so retry
    // can send them again.
    pending.message.id = QStringLiteral("pending-") + newId();
    pending.message.channelId = m_channelId;
    pending.message.authorId = me.id;
    pending.message.author = PublicProfile{me.id, me.displayName, me.avatarUrl};
    pending.message.content = text;
    pending.message.createdAt = isoTimestamp(QDateTime::currentDateTimeUtc());
    pending.message.attachments = attachments;
    pending.text = text;
    pending.files = files;
    const QString pendingId = pending.message.id;
    m_messages->addPending(std::move(pending));
    // The pending row is added before the composer clears, so the message stays visible if the
    // send fails.
    setStuck(true, false);
    m_composer->clear();
    emit followBottom();
    runSend(pendingId, text, files);
}

void ChannelViewModel::retry(const QString& id) {
    const auto entry = m_messages->entry(id);
    // Only failed rows are sent again; any other id is ignored.
    if (!entry || !entry->failed)
        return;
    m_composer->setErrorText(QString());
    // Marks the row as sending and no longer failed, the reverse of what runSend does on failure.
    m_messages->setSendState(id, true, false);
    runSend(id, entry->text, entry->files);
}

QCoro::Task<void> ChannelViewModel::runSend(QString pendingId, QString text, QList<OutgoingFile> files) {
    QPointer<ChannelViewModel> self(this);
    Backend& backend = this->backend();
    const QString channelId = m_channelId;
    // Sends chain: when A is followed by B, B takes A's turn as previous, installs its own, and
    // waits until A's guard finishes it.
    const QFuture<void> previous = m_lastSend;
    auto turn = std::make_shared<QPromise<void>>();
    turn->start();
    m_lastSend = turn->future();
    // The guard finishes this turn on every exit, including co_return and exceptions, so a failed
    // or dropped send never blocks later ones.
    const auto finishTurn = qScopeGuard([turn] { turn->finish(); });
    if (!previous.isFinished())
        co_await previous;
    try {
        const Message stored = co_await backend.sendMessage(channelId, text, files);
        if (!self || self->m_closed)
            co_return;
        // Replaces the pending row with the stored message the backend returned.
        self->m_messages->resolvePending(pendingId, stored);
        self->listChanged();
    } catch (...) {
        if (!self || self->m_closed)
            co_return;
        // The row becomes failed, offering Try again and Discard, and the error shows under the
        // composer.
        self->m_messages->setSendState(pendingId, false, true);
        self->m_composer->setErrorText(friendlyError(std::current_exception()));
    }
}

// --- message actions --------------------------------------------------------------------------

QVariantList ChannelViewModel::messageActions(const QString& id) const {
    const auto entry = m_messages->entry(id);
    if (!entry || !m_community)
        return {};
    const Message& message = entry->message;
    const bool own = message.authorId == m_community->selfId();
    QVariantList entries;
    // Failed rows offer retry or discard; our sent rows offer edit or delete; other people's rows
    // offer report or block; our still-pending rows offer only copy, which every row gets.
    if (entry->failed) {
        entries.append(action(QStringLiteral("retry"), QStringLiteral("Try again")));
        entries.append(action(QStringLiteral("discard"), QStringLiteral("Discard"), true));
    } else if (own && !entry->pending) {
        entries.append(action(QStringLiteral("edit"), QStringLiteral("Edit")));
        entries.append(action(QStringLiteral("delete"), QStringLiteral("Delete"), true));
    } else if (!own) {
        entries.append(action(QStringLiteral("report"), QStringLiteral("Report message")));
        entries.append(
            action(QStringLiteral("block"), QStringLiteral("Block ") + message.author.displayName));
    }
    entries.append(action(QStringLiteral("copy"), QStringLiteral("Copy text")));
    return entries;
}

// Each action checks again the conditions its menu entry needs, since QML may pass any name;
// unknown names do nothing.
void ChannelViewModel::messageAction(const QString& id, const QString& name) {
    const auto entry = m_messages->entry(id);
    if (!entry || !m_community || m_closed)
        return;
    const Message& message = entry->message;
    const bool own = message.authorId == m_community->selfId();
    if (name == QLatin1String("retry")) {
        retry(id);
    } else if (name == QLatin1String("discard") && entry->failed) {
        m_messages->remove(id);
    } else if (name == QLatin1String("edit") && own && !entry->pending && !entry->failed) {
        // Setting the target opens the edit dialog with the current content; m_editWorking stays
        // false until saveEdit.
        m_editId = id;
        m_editText = message.content;
        m_editWorking = false;
        emit editChanged();
    } else if (name == QLatin1String("delete") && own && !entry->pending && !entry->failed) {
        m_deleteId = id;
        m_deleteWorking = false;
        emit deleteChanged();
    } else if (name == QLatin1String("report") && !own) {
        m_community->requestDialog(
            QStringLiteral("report"),
            {{QStringLiteral("title"), QStringLiteral("Report ") + message.author.displayName},
             {QStringLiteral("userId"), message.authorId},
             {QStringLiteral("messageId"), message.id},
             {QStringLiteral("serverId"), m_community->serverId()}});
    } else if (name == QLatin1String("block") && !own) {
        // The block runs by itself; its result is shown through the community's notify.
        runBlock(message.authorId);
    } else if (name == QLatin1String("copy")) {
        QGuiApplication::clipboard()->setText(message.content);
        notify(QStringLiteral("Message copied."));
    }
}

// Ignored with no target or while a save is running; a rejected text is notified and the dialog
// stays open.
void ChannelViewModel::saveEdit(const QString& text) {
    if (m_editId.isEmpty() || m_editWorking)
        return;
    QString checked;
    try {
        checked = checkMessageText(text);
    } catch (const BackendError& refusal) {
        notify(refusal.message());
        return;
    }
    m_editWorking = true;
    emit editChanged();
    // The id is passed by value, so the coroutine keeps it even if the dialog is closed meanwhile.
    runEdit(m_editId, checked);
}

QCoro::Task<void> ChannelViewModel::runEdit(QString id, QString text) {
    QPointer<ChannelViewModel> self(this);
    Backend& backend = this->backend();
    try {
        const Message updated = co_await backend.editMessage(id, text);
        if (!self || self->m_closed)
            co_return;
        self->m_messages->upsert(updated);
        // The dialog closes only if it still targets this message, so an edit opened in the
        // meantime stays open.
        if (self->m_editId == id)
            self->closeEdit();
        self->listChanged();
    } catch (...) {
        if (!self || self->m_closed)
            co_return;
        self->m_editWorking = false;
        emit self->editChanged();
        self->notify(friendlyError(std::current_exception()));
    }
}

void ChannelViewModel::closeEdit() {
    m_editId.clear();
    m_editText.clear();
    m_editWorking = false;
    emit editChanged();
}

void ChannelViewModel::confirmDelete() {
    // Ignored with no target or while a delete is already running.
    if (m_deleteId.isEmpty() || m_deleteWorking)
        return;
    m_deleteWorking = true;
    emit deleteChanged();
    runDelete(m_deleteId);
}

QCoro::Task<void> ChannelViewModel::runDelete(QString id) {
    QPointer<ChannelViewModel> self(this);
    Backend& backend = this->backend();
    try {
        co_await backend.deleteMessage(id);
        if (!self || self->m_closed)
            co_return;
        self->m_messages->remove(id);
        // As with edits, only a dialog still on this message is closed.
        if (self->m_deleteId == id)
            self->closeDelete();
        self->listChanged();
    } catch (...) {
        if (!self || self->m_closed)
            co_return;
        self->m_deleteWorking = false;
        emit self->deleteChanged();
        self->notify(friendlyError(std::current_exception()));
    }
}

void ChannelViewModel::closeDelete() {
    m_deleteId.clear();
    m_deleteWorking = false;
    emit deleteChanged();
}

QCoro::Task<void> ChannelViewModel::runBlock(QString userId) {
    QPointer<ChannelViewModel> self(this);
    // After the awaits only the community is used, so the result is reported even after this view
    // closes, as long as the community still exists.
    QPointer<CommunityContext> community = m_community;
    Backend& backend = this->backend();
    try {
        co_await backend.blockUser(userId);
        if (!community)
            co_return;
        // The community reloads its blocked list before the confirmation is shown.
        co_await community->refreshBlocked();
        if (community)
            community->notify(QStringLiteral("Blocked. Their messages are hidden, and they are not told."));
    } catch (...) {
        if (community)
            community->notify(friendlyError(std::current_exception()));
    }
}

} // namespace tavrel
