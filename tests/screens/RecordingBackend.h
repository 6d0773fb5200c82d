#pragma once

// The real preview backend, with a record of the arranging and joining calls it was asked for, and
// a few switches a test uses to make a call wait or fail at a chosen moment.

#include "PreviewBackend.h"

#include <QObject>
#include <QStringList>

#include <optional>

namespace tavrel::test {

class RecordingBackend : public QObject, public preview::PreviewBackend {
    Q_OBJECT
public:
    explicit RecordingBackend(const QString& dataDirectory) : PreviewBackend(dataDirectory) {}

    QCoro::Task<Server> joinServer(QString code) override;
    QCoro::Task<void> setChannelCategory(QString channelId, std::optional<QString> categoryId) override;
    QCoro::Task<void> reorderChannels(QString serverId, QStringList channelIds) override;
    QCoro::Task<void> reorderCategories(QString serverId, QStringList categoryIds) override;
    QCoro::Task<void> deleteCategory(QString categoryId) override;
    QCoro::Task<QList<Mention>> listMentions() override;
    QCoro::Task<Message> sendMessage(QString channelId, QString text, QList<OutgoingFile> files) override;
    QCoro::Task<void> markChannelMentionsRead(QString channelId) override;

    // Lets every held join go on.
    void release() { emit released(); }

    // The arranging and joining calls, by name, in the order they were made.
    QStringList calls;
    QList<QStringList> channelOrders;
    // Joins wait for release() while set.
    bool holdJoins = false;
    // Sends store the message (and tell the listeners) but answer only after release() while set.
    bool holdSends = false;
    // The next sendMessage fails with this message (and stores nothing).
    std::optional<QString> failNextSend;
    // The next reorderChannels fails with this message (and stores nothing).
    std::optional<QString> failNextReorder;
    // listMentions answers this list while set: mentions of other people's messages cannot be made in
    // preview, where only one account is signed in at a time.
    std::optional<QList<Mention>> mentions;

signals:
    void released();
};

} // namespace tavrel::test
