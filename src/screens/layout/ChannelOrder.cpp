/*
 * Works out the order of a server's channel list, and the plans for moving channels and
 * categories, from one snapshot of channels and categories passed to the constructor. channelsIn
 * picks one group and sortGroup orders it. listed and fullOrder walk the uncategorised group
 * first, then each known category in stored order. moveChannel and stepChannel rebuild a single
 * group with the change applied and hand it to fullOrder, which splices it in and removes its ids
 * from every other group. moveCategory and stepCategory work on the category id list alone, and no
 * method changes the snapshot.
 */
#include "ChannelOrder.h"

#include <QCollator>

#include <algorithm>

namespace tavrel {

namespace {

QStringList idsOf(const QList<Channel>& channels) {
    QStringList ids;
    ids.reserve(channels.size());
    for (const Channel& channel : channels)
        ids.append(channel.id);
    return ids;
}

QStringList categoryIds(const QList<ChannelCategory>& categories) {
    QStringList ids;
    ids.reserve(categories.size());
    for (const ChannelCategory& category : categories)
        ids.append(category.id);
    return ids;
}

QCollator nameOrder() {
    // As the backends order names: ignoring case, numbers by value.
    QCollator collator;
    // Case is ignored, so "Lobby" and "lobby" compare equal and fall back on their order in the
    // snapshot.
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Runs of digits compare by value, so "room2" sorts before "room10".
    collator.setNumericMode(true);
    return collator;
}

} // namespace

ChannelOrder::ChannelOrder(QList<Channel> channels, QList<ChannelCategory> categories)
    : m_channels(std::move(channels)), m_categories(std::move(categories)) {}

bool ChannelOrder::hasCategory(const QString& categoryId) const {
    return std::any_of(m_categories.begin(), m_categories.end(),
                       [&](const ChannelCategory& category) { return category.id == categoryId; });
}

std::optional<Channel> ChannelOrder::channel(const QString& channelId) const {
    for (const Channel& channel : m_channels) {
        if (channel.id == channelId)
            return channel;
    }
    return std::nullopt;
}

void ChannelOrder::sortGroup(QList<Channel>& group) const {
    // One collator per thread, built on first use, so sorting a group does not build a new
    // collator each time.
    static thread_local const QCollator collator = nameOrder();
    // The sort is stable, so channels with the same position and an equal name keep the order they
    // have in the snapshot.
    std::stable_sort(group.begin(), group.end(), [](const Channel& a, const Channel& b) {
        if (a.position != b.position)
            return a.position < b.position;
        return collator.compare(a.name, b.name) < 0;
    });
}

QList<Channel> ChannelOrder::channelsIn(const std::optional<QString>& categoryId) const {
    QList<Channel> group;
    for (const Channel& channel : m_channels) {
        // A channel with no category matches only the nullopt group. Channels of a category that
        // is not in m_categories match only when that id is asked for, which listed and fullOrder
        // never do.
        if (channel.categoryId == categoryId)
            group.append(channel);
    }
    sortGroup(group);
    return group;
}

QList<Channel> ChannelOrder::listed() const {
    // The uncategorised group goes first, then each category's group in the order of m_categories.
    QList<Channel> all = channelsIn(std::nullopt);
    for (const ChannelCategory& category : m_categories)
        all += channelsIn(category.id);
    return all;
}

QStringList ChannelOrder::fullOrder(const std::optional<QString>& changedCategory,
                                    const QList<Channel>& changedGroup) const {
    const QStringList changedIds = idsOf(changedGroup);
    // Gives the ids of one group. The changed group is used as given, and every other group is
    // freshly sorted from the snapshot.
    const auto groupIds = [&](const std::optional<QString>& categoryId) {
        if (categoryId == changedCategory)
            return changedIds;
        // A channel moved into the changed group has left its old one.
        QStringList ids = idsOf(channelsIn(categoryId));
        // Example: channel c moves from category A into B. The snapshot still files c under A, so
        // A's ids would list c again without this removal, and c would appear twice in the order.
        ids.removeIf([&](const QString& id) { return changedIds.contains(id); });
        return ids;
    };
    QStringList order = groupIds(std::nullopt);
    for (const ChannelCategory& category : m_categories)
        order += groupIds(category.id);
    return order;
}

std::optional<ChannelMovePlan> ChannelOrder::moveChannel(const QString& channelId,
                                                         const std::optional<QString>& categoryId,
                                                         const std::optional<QString>& beforeId) const {
    // True only when beforeId is set and names the moved channel itself.
    if (beforeId == channelId)
        return std::nullopt;
    const std::optional<Channel> moved = channel(channelId);
    if (!moved)
        return std::nullopt;
    QList<Channel> group = channelsIn(categoryId);
    // The moved channel is taken out first, so a move within its own group does not count it
    // twice. Example: group [a, b, c] with a moved before c gives [b, c], then at = 1, then [b, a,
    // c].
    group.removeIf([&](const Channel& channel) { return channel.id == channelId; });
    // Last place is the default, used when beforeId is not given or is not in the target group.
    qsizetype at = group.size();
    for (qsizetype i = 0; beforeId && i < group.size(); ++i) {
        if (group.at(i).id == *beforeId) {
            at = i;
            break;
        }
    }
    group.insert(at, *moved);

    ChannelMovePlan plan;
    plan.channelId = channelId;
    // The outer optional is set only on a real change of category. An inner nullopt means the
    // channel leaves every category.
    if (moved->categoryId != categoryId)
        plan.newCategory = categoryId;
    // The group as it now stands is the changed category's order; its channels take their places
    // in it as their new positions, and every other group keeps its own.
    plan.order = fullOrder(categoryId, group);
    return plan;
}

std::optional<ChannelMovePlan> ChannelOrder::stepChannel(const QString& channelId, int step) const {
    const std::optional<Channel> moved = channel(channelId);
    // Only single steps of -1 or +1 are accepted, and an unknown channel gives nothing.
    if (!moved || (step != -1 && step != 1))
        return std::nullopt;
    QList<Channel> group = channelsIn(moved->categoryId);
    const qsizetype from = std::find_if(group.begin(), group.end(),
                                        [&](const Channel& channel) { return channel.id == channelId; }) -
                           group.begin();
    // Example: the first channel stepped up gives to = -1, and the last stepped down gives to =
    // size. Both return nothing.
    const qsizetype to = from + step;
    if (to < 0 || to >= group.size())
        return std::nullopt;
    group.swapItemsAt(from, to);
    // The category stays the same, so newCategory is left unset.
    return ChannelMovePlan{channelId, std::nullopt, fullOrder(moved->categoryId, group)};
}

std::optional<QStringList> ChannelOrder::moveCategory(const QString& categoryId,
                                                      const std::optional<QString>& beforeId) const {
    // A category dropped on itself, or not in the snapshot, gives nothing.
    if (beforeId == categoryId || !hasCategory(categoryId))
        return std::nullopt;
    QStringList ids = categoryIds(m_categories);
    ids.removeAll(categoryId);
    // The index is looked up after the removal, and -1 (beforeId not given or unknown) means last.
    // Example: [x, y, z] with x moved before z gives [y, z], at = 1, then [y, x, z].
    const qsizetype at = beforeId ? ids.indexOf(*beforeId) : -1;
    ids.insert(at < 0 ? ids.size() : at, categoryId);
    return ids;
}

std::optional<QStringList> ChannelOrder::stepCategory(const QString& categoryId, int step) const {
    QStringList ids = categoryIds(m_categories);
    const qsizetype from = ids.indexOf(categoryId);
    const qsizetype to = from + step;
    // An unknown category gives from = -1 and returns nothing, as do a step other than ±1 and a
    // swap that would go past either end.
    if (from < 0 || (step != -1 && step != 1) || to < 0 || to >= ids.size())
        return std::nullopt;
    ids.swapItemsAt(from, to);
    return ids;
}

} // namespace tavrel
