/*
 * Turns the open server's channels, categories, mention counts, current route, voice roster and
 * mute list into the sidebar's flat row list, and carries out the arranging the person asks for.
 * setCommunity connects the community's change signals so that each change ends in rebuild(),
 * which recomputes every row and hands them to replaceRows. Drag methods keep the drag flag and
 * the highlighted row key, then rebuild; drop() and menuAction() call the move, step and delete
 * coroutines. Those ask ChannelOrder for a plan, wrap the backend call in a Step and pass it to
 * arrange(), which runs it, reports a failure through the community, reloads the channels and
 * emits arranged(). Menu entries carry action strings that come back through menuAction().
 */
#include "ChannelListModel.h"

#include "CommunityContext.h"
#include "FriendlyError.h"

#include <QLoggingCategory>

#include <functional>

namespace tavrel {

namespace {

// Used only when loading the voice mute list fails.
Q_LOGGING_CATEGORY(lcChannelList, "tavrel.screens.channellist")

// An entry of a menu: `target` is what the action works on besides the row (a category to move to,
// a channel to move here); `dialog` names the dialog the entry opens, if it opens one.
QVariantMap menuEntry(const QString& action, const QString& text, bool destructive = false,
                      const QString& target = QString(), const QString& dialog = QString()) {
    // Every entry has the same five keys; unused ones hold an empty string or false.
    return {{QStringLiteral("action"), action},
            {QStringLiteral("text"), text},
            {QStringLiteral("destructive"), destructive},
            {QStringLiteral("target"), target},
            {QStringLiteral("dialog"), dialog}};
}

// A dialog entry is never destructive and has no target.
QVariantMap dialogEntry(const QString& action, const QString& text, const QString& dialog) {
    return menuEntry(action, text, false, QString(), dialog);
}

// Rows store "no category" as an empty categoryId. This turns it back into nullopt, the form the
// ChannelOrder moves take.
std::optional<QString> categoryOrNone(const QString& categoryId) {
    return categoryId.isEmpty() ? std::nullopt : std::optional<QString>(categoryId);
}

// These names are the TypeRole value and the prefix of row keys. The trailing return covers values
// outside the enum.
QString typeName(ChannelListRow::Type type) {
    switch (type) {
    case ChannelListRow::Type::TopZone:
        return QStringLiteral("topZone");
    case ChannelListRow::Type::Channel:
        return QStringLiteral("channel");
    case ChannelListRow::Type::Category:
        return QStringLiteral("category");
    case ChannelListRow::Type::EmptyCategoryZone:
        return QStringLiteral("emptyZone");
    }
    return {};
}

// All three entries open the same "channel" dialog. The action name alone selects text, media or
// voice in menuAction.
QVariantList addChannelEntries() {
    const QString dialog = QStringLiteral("channel");
    return {dialogEntry(QStringLiteral("addText"), QStringLiteral("Add text channel"), dialog),
            dialogEntry(QStringLiteral("addMedia"), QStringLiteral("Add media channel"), dialog),
            dialogEntry(QStringLiteral("addVoice"), QStringLiteral("Add voice channel"), dialog)};
}

// A dragged channel lands on any row but its own: the top zone, headers, empty zones and other
// channels. A category lands only on another category's header. Kind::None lands nowhere. Example:
// channel "a" over row channel "a" gives false, over channel "b" gives true.
bool takes(const ChannelListRow& target, const DraggedItem& item) {
    if (item.kind == DraggedItem::Kind::Channel)
        return target.type != ChannelListRow::Type::Channel || target.id != item.id;
    if (item.kind == DraggedItem::Kind::Category)
        return target.type == ChannelListRow::Type::Category && target.id != item.id;
    return false;
}

} // namespace

// The type prefix keeps a category and a channel with the same id apart. Example: category "c1"
// has the key "category:c1", and the top zone has "topZone:".
QString ChannelListRow::key() const {
    return typeName(type) + QLatin1Char(':') + id;
}

// A plain-text fallback needs the prefix plus at least one character. "category:x7" reads as
// Category "x7", while "channel:" alone or any other text reads as Kind::None with an empty id.
DraggedItem DraggedItem::read(const QString& typedChannel, const QString& typedCategory,
                              const QString& plainText) {
    if (!typedChannel.isEmpty())
        return {Kind::Channel, typedChannel};
    if (!typedCategory.isEmpty())
        return {Kind::Category, typedCategory};
    const QString channelPrefix = QStringLiteral("channel:");
    const QString categoryPrefix = QStringLiteral("category:");
    if (plainText.startsWith(channelPrefix) && plainText.size() > channelPrefix.size())
        return {Kind::Channel, plainText.mid(channelPrefix.size())};
    if (plainText.startsWith(categoryPrefix) && plainText.size() > categoryPrefix.size())
        return {Kind::Category, plainText.mid(categoryPrefix.size())};
    return {};
}

// Deafened takes precedence over muted. A server mute is shown when either the peer's flag is set
// or its user id is in the mute list.
QString ChannelListModel::voiceTitle(const VoicePeer& peer, const QStringList& mutes) {
    if (peer.deafened)
        return peer.name + QStringLiteral(" (deafened)");
    if (peer.serverMuted || mutes.contains(peer.userId))
        return peer.name + QStringLiteral(" (server muted)");
    return peer.name;
}

ChannelListModel::ChannelListModel(QObject* parent) : KeyedListModel(parent) {}

ChannelListModel::~ChannelListModel() = default;

// An index with no row gives an empty QVariant. Display and NameRole share the row name.
QVariant ChannelListModel::data(const QModelIndex& index, int role) const {
    const ChannelListRow* row = rowAt(index);
    if (!row)
        return {};
    switch (role) {
    case TypeRole:
        return typeName(row->type);
    case IdRole:
        return row->id;
    case Qt::DisplayRole:
    case NameRole:
        return row->name;
    case ChannelKindRole:
        return row->channelKind;
    case CategoryIdRole:
        return row->categoryId;
    case FoldedRole:
        return row->folded;
    case MentionsRole:
        return row->mentions;
    case CurrentRole:
        return row->current;
    case HighlightedRole:
        return row->highlighted;
    // Computed on each read from the current permission. Zone rows are never draggable.
    case DraggableRole:
        return canArrange() &&
               (row->type == ChannelListRow::Type::Channel || row->type == ChannelListRow::Type::Category);
    case VoicePeersRole:
        return row->voicePeers;
    // Only category headers have an add label; every other row gives an empty string.
    case AddLabelRole:
        return row->type == ChannelListRow::Type::Category
                   ? QStringLiteral("Add or move a channel in ") + row->name
                   : QString();
    }
    return {};
}

QHash<int, QByteArray> ChannelListModel::roleNames() const {
    return {{TypeRole, "rowType"},
            {IdRole, "itemId"},
            {NameRole, "name"},
            {ChannelKindRole, "channelKind"},
            {CategoryIdRole, "categoryId"},
            {FoldedRole, "folded"},
            {MentionsRole, "mentions"},
            {CurrentRole, "current"},
            {HighlightedRole, "highlighted"},
            {DraggableRole, "draggable"},
            {VoicePeersRole, "voicePeers"},
            {AddLabelRole, "addLabel"}};
}

// Setting the same pointer returns without signals. Old connections are cut first so the previous
// community no longer triggers rebuilds. With a null community the tail still runs: followRoster
// clears the server id and mutes, and rebuild empties the rows and voice channels.
void ChannelListModel::setCommunity(CommunityContext* community) {
    if (community == m_community)
        return;
    for (const QMetaObject::Connection& connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_community = community;
    if (community) {
        // Channel, mention and route changes only rebuild. Roster changes go through followRoster,
        // which may reload the mutes. A server change also re-emits permissionsChanged, because
        // canArrange and isOwner read the community.
        const auto refresh = [this] { rebuild(); };
        m_connections = {
            connect(community, &CommunityContext::channelsChanged, this, refresh),
            connect(community, &CommunityContext::mentionsChanged, this, refresh),
            connect(community, &CommunityContext::routeChanged, this, refresh),
            connect(community, &CommunityContext::rosterChanged, this, &ChannelListModel::followRoster),
            connect(community, &CommunityContext::serverChanged, this,
                    [this] {
                        emit permissionsChanged();
                        rebuild();
                    }),
        };
    }
    emit communityChanged();
    emit permissionsChanged();
    followRoster();
    rebuild();
}

bool ChannelListModel::canArrange() const {
    return m_community && m_community->canArrange();
}

bool ChannelListModel::isOwner() const {
    return m_community && m_community->isOwner();
}

// Without a community this is an empty order, so menus, categoryName and the moves find nothing.
ChannelOrder ChannelListModel::order() const {
    if (!m_community)
        return ChannelOrder({}, {});
    return ChannelOrder(m_community->channels(), m_community->categories());
}

// Linear search. An unknown id gives an empty name.
QString ChannelListModel::categoryName(const QString& categoryId) const {
    for (const ChannelCategory& category : order().categories()) {
        if (category.id == categoryId)
            return category.name;
    }
    return {};
}

// Rows come out in this order: the top zone (only while dragging with the right to arrange), then
// channels outside any category, then each category header followed by its channels or an empty
// zone.
void ChannelListModel::rebuild() {
    if (!m_community) {
        replaceRows({});
        if (!m_voiceChannels.isEmpty()) {
            m_voiceChannels.clear();
            emit voiceChannelsChanged();
        }
        return;
    }
    const ChannelOrder channelOrder = order();
    const QHash<QString, int> counts = m_community->mentionCounts();
    const QString current = m_community->channelId();
    const QString self = m_community->selfId();
    const QList<VoicePeer>& roster = m_community->voiceRoster();

    // Only voice channels get peers, picked from the roster by channel id. Each peer's title uses
    // the current m_mutes, so a mute change needs a rebuild to show.
    const auto channelRow = [&](const Channel& channel) {
        ChannelListRow row;
        row.type = ChannelListRow::Type::Channel;
        row.id = channel.id;
        row.name = channel.name;
        row.channelKind = channel.kind;
        row.categoryId = channel.categoryId.value_or(QString());
        row.mentions = counts.value(channel.id);
        row.current = channel.id == current;
        if (channel.kind == QLatin1String("voice")) {
            for (const VoicePeer& peer : roster) {
                if (peer.channelId != channel.id)
                    continue;
                row.voicePeers.append(
                    QVariantMap{{QStringLiteral("userId"), peer.userId},
                                {QStringLiteral("name"), peer.name},
                                {QStringLiteral("avatarUrl"), peer.avatarUrl.value_or(QString())},
                                {QStringLiteral("speaking"), peer.speaking},
                                {QStringLiteral("deafened"), peer.deafened},
                                {QStringLiteral("sharing"), peer.sharing},
                                {QStringLiteral("isSelf"), peer.userId == self},
                                {QStringLiteral("title"), voiceTitle(peer, m_mutes)}});
            }
        }
        return row;
    };

    QList<ChannelListRow> rows;
    if (m_dragging && canArrange())
        rows.append(ChannelListRow{ChannelListRow::Type::TopZone, QString(), topZoneText()});
    for (const Channel& channel : channelOrder.channelsIn(std::nullopt))
        rows.append(channelRow(channel));
    for (const ChannelCategory& category : channelOrder.categories()) {
        ChannelListRow header{ChannelListRow::Type::Category, category.id, category.name};
        // Folding is kept by category id in m_folded, so it survives rebuilds. A folded category
        // shows its header only, with no empty zone.
        header.folded = m_folded.contains(category.id);
        rows.append(header);
        if (header.folded)
            continue;
        const QList<Channel> group = channelOrder.channelsIn(category.id);
        // The empty zone carries the category id, so a drop on it moves the channel into that
        // category.
        if (group.isEmpty())
            rows.append(
                ChannelListRow{ChannelListRow::Type::EmptyCategoryZone, category.id, emptyZoneText()});
        for (const Channel& channel : group)
            rows.append(channelRow(channel));
    }
    // Matched by key after all rows exist. An empty m_highlight highlights nothing.
    for (ChannelListRow& row : rows)
        row.highlighted = !m_highlight.isEmpty() && row.key() == m_highlight;
    replaceRows(std::move(rows));

    QVariantList voiceChannels;
    for (const Channel& channel : channelOrder.listed()) {
        if (channel.kind == QLatin1String("voice"))
            voiceChannels.append(
                QVariantMap{{QStringLiteral("id"), channel.id}, {QStringLiteral("name"), channel.name}});
    }
    // The signal fires only when the list of voice channels actually differs.
    if (voiceChannels != m_voiceChannels) {
        m_voiceChannels = std::move(voiceChannels);
        emit voiceChannelsChanged();
    }
}

// An equal list causes neither a signal nor a rebuild.
void ChannelListModel::setVoiceMutes(const QStringList& mutes) {
    if (mutes == m_mutes)
        return;
    m_mutes = mutes;
    emit voiceMutesChanged();
    rebuild();
}

// On a server switch (including to or from none) the mutes are cleared and read again. On the same
// server, any change in roster size reloads them. Example: a peer joins and the size goes from 2
// to 3. A leave plus a join keeps the size and does not reload. The load is not awaited, so the
// rebuild below shows the old mutes until it finishes.
void ChannelListModel::followRoster() {
    const QString serverId = m_community ? m_community->serverId() : QString();
    const qsizetype size = m_community ? m_community->voiceRoster().size() : -1;
    if (serverId != m_serverId) {
        // Another server: its own mute list, read afresh.
        m_serverId = serverId;
        m_rosterSize = size;
        if (!m_mutes.isEmpty()) {
            m_mutes.clear();
            emit voiceMutesChanged();
        }
        loadVoiceMutes();
    } else if (size != m_rosterSize) {
        m_rosterSize = size;
        loadVoiceMutes();
    }
    rebuild();
}

// Returns at once without a community or server id. The QPointer lets the code see after the await
// whether the model was destroyed meanwhile.
QCoro::Task<void> ChannelListModel::loadVoiceMutes() {
    if (!m_community || m_community->serverId().isEmpty())
        co_return;
    QPointer<ChannelListModel> self(this);
    Backend& backend = m_community->backend();
    const QString serverId = m_community->serverId();
    QStringList mutes;
    try {
        mutes = co_await backend.listVoiceMutes(serverId);
    } catch (const std::exception& error) {
        // The list read last stays.
        qCInfo(lcChannelList) << "voice mutes not loaded:" << error.what();
        co_return;
    }
    // The server id captured before the await is compared with m_serverId, so an answer for a
    // server no longer shown is dropped. An unchanged list causes no signal.
    if (!self || self->m_serverId != serverId || mutes == self->m_mutes)
        co_return;
    self->m_mutes = mutes;
    emit self->voiceMutesChanged();
    self->rebuild();
}

void ChannelListModel::toggleFold(const QString& categoryId) {
    // remove() returns false when the category was not folded, so it is inserted instead; the call
    // toggles.
    if (!m_folded.remove(categoryId))
        m_folded.insert(categoryId);
    rebuild();
}

void ChannelListModel::open(const QString& channelId) {
    // Without a community nothing opens.
    if (m_community)
        m_community->openChannel(channelId);
}

// --- drag and drop ----------------------------------------------------------------------------

QVariantMap ChannelListModel::dragData(const QString& type, const QString& id) const {
    // Both the typed MIME entry and a prefixed plain-text copy are given, matching the two paths
    // DraggedItem::read accepts. An unknown type gives an empty map.
    if (type == QLatin1String("channel"))
        return {{channelMimeType(), id}, {QStringLiteral("text/plain"), QStringLiteral("channel:") + id}};
    if (type == QLatin1String("category"))
        return {{categoryMimeType(), id}, {QStringLiteral("text/plain"), QStringLiteral("category:") + id}};
    return {};
}

void ChannelListModel::startDrag() {
    // Only someone who may arrange can start a drag, and a second start while dragging changes
    // nothing. The rebuild adds the top zone.
    if (!canArrange() || m_dragging)
        return;
    m_dragging = true;
    emit dragChanged();
    rebuild();
}

void ChannelListModel::endDrag() {
    // Returns early only when there is neither a drag nor a highlight to clear. The rebuild then
    // drops the top zone and the highlight.
    if (!m_dragging && m_highlight.isEmpty())
        return;
    m_dragging = false;
    m_highlight.clear();
    emit dragChanged();
    rebuild();
}

std::optional<ChannelListRow> ChannelListModel::rowAtIndex(int row) const {
    // Bounds-checked, so the view may pass any row number; out of range gives nullopt.
    if (row < 0 || row >= rows().size())
        return std::nullopt;
    return rows().at(row);
}

void ChannelListModel::setHighlight(const QString& key) {
    // Each highlight change rebuilds every row.
    if (key == m_highlight)
        return;
    m_highlight = key;
    rebuild();
}

bool ChannelListModel::enter(int row, const QString& typedChannel, const QString& typedCategory,
                             const QString& plainText) {
    const std::optional<ChannelListRow> target = rowAtIndex(row);
    const DraggedItem item = DraggedItem::read(typedChannel, typedCategory, plainText);
    // A refused enter leaves the previous highlight in place.
    if (!canArrange() || !target || !takes(*target, item))
        return false;
    setHighlight(target->key());
    return true;
}

void ChannelListModel::leave(int row) {
    const std::optional<ChannelListRow> target = rowAtIndex(row);
    // Only leaving the highlighted row clears it, so a leave arriving after another row was
    // entered keeps the new highlight.
    if (target && target->key() == m_highlight)
        setHighlight(QString());
}

bool ChannelListModel::drop(int row, const QString& typedChannel, const QString& typedCategory,
                            const QString& plainText) {
    const std::optional<ChannelListRow> target = rowAtIndex(row);
    const DraggedItem item = DraggedItem::read(typedChannel, typedCategory, plainText);
    // The drag ends before the checks, so a refused drop still clears the drop zones and
    // highlight.
    endDrag();
    if (!canArrange() || !target || !takes(*target, item))
        return false;
    const bool channel = item.kind == DraggedItem::Kind::Channel;
    // The move coroutines are started without awaiting, so true means "accepted", not "saved".
    // Example: channel "a" dropped on channel row "b" in category "c" becomes moveChannel("a",
    // "c", "b"). If "b" has no category it becomes moveChannel("a", nullopt, "b").
    switch (target->type) {
    case ChannelListRow::Type::TopZone:
        moveChannel(item.id, std::nullopt, std::nullopt);
        break;
    case ChannelListRow::Type::Channel:
        moveChannel(item.id, categoryOrNone(target->categoryId), target->id);
        break;
    case ChannelListRow::Type::Category:
        // On a header, a channel goes into that category without a position, while a category is
        // placed before the target category.
        if (channel)
            moveChannel(item.id, target->id, std::nullopt);
        else
            moveCategory(item.id, target->id);
        break;
    case ChannelListRow::Type::EmptyCategoryZone:
        moveChannel(item.id, target->id, std::nullopt);
        break;
    }
    return true;
}

// --- arranging --------------------------------------------------------------------------------

namespace {

// newCategory is present only when the category changes; its inner nullopt means "outside any
// category". If setting the category throws, the reorder is not sent.
QCoro::Task<void> saveMove(ChannelMovePlan plan, Backend& backend, QString serverId) {
    // The category first, then the complete order.
    if (plan.newCategory) {
        const std::optional<QString> category = *plan.newCategory;
        co_await backend.setChannelCategory(plan.channelId, category);
    }
    co_await backend.reorderChannels(serverId, plan.order);
}

// These wrappers match the Step signature (Backend&, server id), with their first argument bound
// in advance. removeCategory ignores the server id.
QCoro::Task<void> saveCategoryOrder(QStringList ids, Backend& backend, QString serverId) {
    co_await backend.reorderCategories(serverId, ids);
}

QCoro::Task<void> removeCategory(QString categoryId, Backend& backend, QString) {
    co_await backend.deleteCategory(categoryId);
}

} // namespace

// Without the right to arrange, no plan is made, and arrange then only emits arranged(). The
// unfold happens only for a real plan into a category that was folded.
QCoro::Task<void> ChannelListModel::moveChannel(QString channelId, std::optional<QString> categoryId,
                                                std::optional<QString> beforeId) {
    std::optional<ChannelMovePlan> plan;
    if (canArrange())
        plan = order().moveChannel(channelId, categoryId, beforeId);
    // A channel dropped into a folded category opens it, so the person sees where it went.
    if (plan && categoryId && m_folded.remove(*categoryId))
        rebuild();
    co_await saveChannels(std::move(plan));
}

// menuAction passes -1 for up and +1 for down.
QCoro::Task<void> ChannelListModel::stepChannel(QString channelId, int step) {
    std::optional<ChannelMovePlan> plan;
    if (canArrange())
        plan = order().stepChannel(channelId, step);
    co_await saveChannels(std::move(plan));
}

// After a failure too, the channels are reloaded.
QCoro::Task<void> ChannelListModel::saveChannels(std::optional<ChannelMovePlan> plan) {
    // Succeeded or not, the list then shows what is stored.
    Step step = plan ? Step(std::bind_front(&saveMove, std::move(*plan))) : Step();
    co_await arrange(std::move(step), true);
}

QCoro::Task<void> ChannelListModel::moveCategory(QString categoryId, std::optional<QString> beforeId) {
    std::optional<QStringList> ids;
    if (canArrange())
        ids = order().moveCategory(categoryId, beforeId);
    co_await saveCategories(std::move(ids));
}

QCoro::Task<void> ChannelListModel::stepCategory(QString categoryId, int step) {
    std::optional<QStringList> ids;
    if (canArrange())
        ids = order().stepCategory(categoryId, step);
    co_await saveCategories(std::move(ids));
}

QCoro::Task<void> ChannelListModel::saveCategories(std::optional<QStringList> ids) {
    // A refused category move is only reported; the list stays as it was.
    Step step = ids ? Step(std::bind_front(&saveCategoryOrder, std::move(*ids))) : Step();
    co_await arrange(std::move(step), false);
}

QCoro::Task<void> ChannelListModel::deleteCategory(QString categoryId) {
    // Deleting checks ownership, not the right to arrange.
    Step step = isOwner() ? Step(std::bind_front(&removeCategory, std::move(categoryId))) : Step();
    co_await arrange(std::move(step), false);
}

// Both pointers are guarded because the model or the community may be destroyed during the await.
// If the community is gone, nothing is reported or reloaded. An empty step or no community ends at
// once, still emitting arranged().
QCoro::Task<void> ChannelListModel::arrange(Step step, bool reloadAfterFailure) {
    QPointer<ChannelListModel> self(this);
    QPointer<CommunityContext> community = m_community;
    if (!step || !community) {
        emit arranged();
        co_return;
    }
    bool failed = false;
    try {
        co_await step(community->backend(), community->serverId());
    } catch (...) {
        failed = true;
        if (community)
            community->notify(friendlyError(std::current_exception()));
    }
    // A success always reloads. A failure reloads only when asked, as saveChannels does.
    if (community && (!failed || reloadAfterFailure))
        community->refreshChannels();
    if (self)
        emit self->arranged();
}

// --- menus ------------------------------------------------------------------------------------

QVariantList ChannelListModel::channelMenu(const QString& channelId) const {
    // An unknown channel gives no entries. The owner gets rename and delete. The move entries need
    // the right to arrange.
    const std::optional<Channel> channel = order().channel(channelId);
    if (!channel)
        return {};
    QVariantList entries;
    if (isOwner())
        entries.append(dialogEntry(QStringLiteral("editChannel"), QStringLiteral("Rename or delete"),
                                   QStringLiteral("channel")));
    if (!canArrange())
        return entries;
    entries.append(menuEntry(QStringLiteral("channelUp"), QStringLiteral("Move up")));
    entries.append(menuEntry(QStringLiteral("channelDown"), QStringLiteral("Move down")));
    if (channel->categoryId)
        entries.append(
            menuEntry(QStringLiteral("removeFromCategory"), QStringLiteral("Remove from category")));
    // An uncategorized channel has nullopt, so every category is offered. Example: a channel in
    // "c1" with categories c1 and c2 gets only "Move to c2".
    for (const ChannelCategory& category : order().categories()) {
        if (category.id != channel->categoryId)
            entries.append(menuEntry(QStringLiteral("moveTo"), QStringLiteral("Move to ") + category.name,
                                     false, category.id));
    }
    return entries;
}

// Entries come in this order: rename, move up and down, then the destructive delete last.
QVariantList ChannelListModel::categoryMenu(const QString& categoryId) const {
    if (!order().hasCategory(categoryId))
        return {};
    QVariantList entries;
    if (isOwner())
        entries.append(dialogEntry(QStringLiteral("renameCategory"), QStringLiteral("Rename category"),
                                   QStringLiteral("category")));
    if (canArrange()) {
        entries.append(menuEntry(QStringLiteral("categoryUp"), QStringLiteral("Move up")));
        entries.append(menuEntry(QStringLiteral("categoryDown"), QStringLiteral("Move down")));
    }
    if (isOwner())
        entries.append(menuEntry(QStringLiteral("deleteCategory"), QStringLiteral("Delete category"), true));
    return entries;
}

QVariantList ChannelListModel::addMenu(const QString& categoryId) const {
    // Past this check m_community is non-null, because canArrange() returned true.
    if (!canArrange() || !order().hasCategory(categoryId))
        return {};
    QVariantList entries = addChannelEntries();
    // Every channel not already in this category is offered, including uncategorized ones. The
    // channel id goes in the target.
    for (const Channel& channel : m_community->channels()) {
        if (channel.categoryId != categoryId)
            entries.append(menuEntry(QStringLiteral("moveHere"),
                                     QStringLiteral("Move ") + channel.name + QStringLiteral(" here"), false,
                                     channel.id));
    }
    return entries;
}

QVariantList ChannelListModel::listMenu() const {
    // Only the owner gets this menu.
    if (!isOwner())
        return {};
    return addChannelEntries() +
           QVariantList{dialogEntry(QStringLiteral("addCategory"), QStringLiteral("Add category"),
                                    QStringLiteral("category"))};
}

// An empty channelId makes the dialog create rather than edit. The category id given places the
// new channel in that category.
void ChannelListModel::requestChannelDialog(const QString& kind, const QString& categoryId) {
    m_community->requestDialog(QStringLiteral("channel"),
                               {{QStringLiteral("serverId"), m_community->serverId()},
                                {QStringLiteral("channelId"), QString()},
                                {QStringLiteral("kind"), kind},
                                {QStringLiteral("categoryId"), categoryId}});
}

// How id and target are read depends on the action. For moveHere, id is the category and target
// the channel, so they swap in the call. Owner actions recheck isOwner here, while the move and
// step methods check canArrange themselves. Without a community nothing happens.
void ChannelListModel::menuAction(const QString& action, const QString& id, const QString& target) {
    if (!m_community)
        return;
    const QString serverId = m_community->serverId();
    if (action == QLatin1String("editChannel") && isOwner()) {
        m_community->requestDialog(QStringLiteral("channel"), {{QStringLiteral("serverId"), serverId},
                                                               {QStringLiteral("channelId"), id}});
    } else if (action == QLatin1String("channelUp") || action == QLatin1String("channelDown")) {
        stepChannel(id, action == QLatin1String("channelUp") ? -1 : 1);
    } else if (action == QLatin1String("removeFromCategory")) {
        moveChannel(id, std::nullopt, std::nullopt);
    } else if (action == QLatin1String("moveTo")) {
        moveChannel(id, target, std::nullopt);
    } else if (action == QLatin1String("moveHere")) {
        moveChannel(target, id, std::nullopt);
    } else if (action == QLatin1String("renameCategory") && isOwner()) {
        m_community->requestDialog(QStringLiteral("category"), {{QStringLiteral("serverId"), serverId},
                                                                {QStringLiteral("categoryId"), id}});
    } else if (action == QLatin1String("categoryUp") || action == QLatin1String("categoryDown")) {
        stepCategory(id, action == QLatin1String("categoryUp") ? -1 : 1);
    } else if (action == QLatin1String("deleteCategory") && isOwner()) {
        // Nothing is deleted here. The answer returns through confirmed() with the same action and
        // id.
        emit confirmationRequested(QStringLiteral("Delete the category ") + categoryName(id) +
                                       QStringLiteral("? Its channels stay, outside any category."),
                                   action, id);
    } else if (action == QLatin1String("addText")) {
        requestChannelDialog(QStringLiteral("text"), id);
    } else if (action == QLatin1String("addMedia")) {
        requestChannelDialog(QStringLiteral("media"), id);
    } else if (action == QLatin1String("addVoice")) {
        requestChannelDialog(QStringLiteral("voice"), id);
    } else if (action == QLatin1String("addCategory") && isOwner()) {
        // An empty id: the kept dialog opens to add, not to rename the last category it showed.
        m_community->requestDialog(QStringLiteral("category"), {{QStringLiteral("serverId"), serverId},
                                                                {QStringLiteral("categoryId"), QString()}});
    }
}

void ChannelListModel::confirmed(const QString& action, const QString& id) {
    // Only deletion is confirmed; other actions are ignored. deleteCategory checks ownership
    // again.
    if (action == QLatin1String("deleteCategory"))
        deleteCategory(id);
}

} // namespace tavrel
