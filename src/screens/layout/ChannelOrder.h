#pragma once

// The order of a server's channel list and the plans for rearranging it. Channels are compared by
// position, then by name in the locale's order; uncategorised channels come first, then each
// category's channels in the order of the categories. Channels of a category that is not listed are
// not shown and are left out of every order sent.
//
// A plan says what to send to the backend: the new category of a moved channel (when it changes)
// and the complete order of the server's channels, or nothing when the arrangement stays as it is.

#include "Records.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavrel {

struct ChannelMovePlan {
    QString channelId;
    // Set when the channel changes category: the new category, or nothing for none.
    std::optional<std::optional<QString>> newCategory;
    // Every listed channel of the server, in the new order.
    QStringList order;
};

class ChannelOrder {
public:
    ChannelOrder(QList<Channel> channels, QList<ChannelCategory> categories);

    const QList<ChannelCategory>& categories() const { return m_categories; }
    bool hasCategory(const QString& categoryId) const;
    std::optional<Channel> channel(const QString& channelId) const;
    // The channels of a category (nothing: those without one), compared as above.
    QList<Channel> channelsIn(const std::optional<QString>& categoryId) const;
    // Every listed channel, in list order.
    QList<Channel> listed() const;

    // Moves a channel into `categoryId` (nothing: out of any category), just before `beforeId`, or
    // last when that is not given or not in the category. Nothing when the channel is dropped on
    // itself or is not known.
    std::optional<ChannelMovePlan> moveChannel(const QString& channelId,
                                               const std::optional<QString>& categoryId,
                                               const std::optional<QString>& beforeId = std::nullopt) const;
    // Swaps a channel with its neighbour in its own group (-1 up, +1 down); nothing at either end.
    std::optional<ChannelMovePlan> stepChannel(const QString& channelId, int step) const;

    // The category ids with `categoryId` moved just before `beforeId` (last when that is missing).
    // Nothing when it is dropped on itself or is not known.
    std::optional<QStringList> moveCategory(const QString& categoryId,
                                            const std::optional<QString>& beforeId) const;
    // One place up (-1) or down (+1); nothing at either end.
    std::optional<QStringList> stepCategory(const QString& categoryId, int step) const;

private:
    void sortGroup(QList<Channel>& group) const;
    QStringList fullOrder(const std::optional<QString>& changedCategory,
                          const QList<Channel>& changedGroup) const;

    QList<Channel> m_channels;
    QList<ChannelCategory> m_categories;
};

} // namespace tavrel
