/*
 * Wraps the preview backend so a test can see, hold or fail chosen calls. Each override except
 * listMentions first appends its own name to calls, then forwards to PreviewBackend. holdJoins and
 * holdSends park a call on the released signal until release() emits it. failNextSend and
 * failNextReorder are cleared by the call that uses them, so only one call fails.
 */
#include "RecordingBackend.h"

#include <QCoroSignal>

namespace tavrel::test {

QCoro::Task<Server> RecordingBackend::joinServer(QString code) {
    calls.append(QStringLiteral("joinServer"));
    // The hold comes before forwarding, so nothing is joined until release() is called.
    if (holdJoins)
        co_await qCoro(this, &RecordingBackend::released);
    co_return co_await PreviewBackend::joinServer(code);
}

QCoro::Task<void> RecordingBackend::setChannelCategory(QString channelId, std::optional<QString> categoryId) {
    calls.append(QStringLiteral("setChannelCategory"));
    co_await PreviewBackend::setChannelCategory(channelId, categoryId);
}

QCoro::Task<void> RecordingBackend::reorderChannels(QString serverId, QStringList channelIds) {
    calls.append(QStringLiteral("reorderChannels"));
    // The order is kept before the failure check, so a refused reorder still shows up in
    // channelOrders.
    channelOrders.append(channelIds);
    if (failNextReorder) {
        // std::exchange empties the optional before the throw, so the call after this one reaches
        // the preview backend again.
        const QString message = *std::exchange(failNextReorder, std::nullopt);
        throw BackendError(message);
    }
    co_await PreviewBackend::reorderChannels(serverId, channelIds);
}

QCoro::Task<void> RecordingBackend::reorderCategories(QString serverId, QStringList categoryIds) {
    calls.append(QStringLiteral("reorderCategories"));
    co_await PreviewBackend::reorderCategories(serverId, categoryIds);
}

QCoro::Task<void> RecordingBackend::deleteCategory(QString categoryId) {
    calls.append(QStringLiteral("deleteCategory"));
    co_await PreviewBackend::deleteCategory(categoryId);
}

QCoro::Task<QList<Mention>> RecordingBackend::listMentions() {
    // A set list replaces the preview answer outright. This call is not added to calls.
    if (mentions)
        co_return *mentions;
    co_return co_await PreviewBackend::listMentions();
}

QCoro::Task<Message> RecordingBackend::sendMessage(QString channelId, QString text,
                                                   QList<OutgoingFile> files) {
    calls.append(QStringLiteral("sendMessage"));
    // The failure is raised before forwarding, so nothing is stored and no live change is
    // announced.
    if (failNextSend) {
        const QString message = *std::exchange(failNextSend, std::nullopt);
        throw BackendError(message);
    }
    Message stored = co_await PreviewBackend::sendMessage(channelId, text, files);
    // The hold comes after the message is stored, so listeners already see it while the caller
    // still waits for its answer.
    if (holdSends)
        co_await qCoro(this, &RecordingBackend::released);
    co_return stored;
}

QCoro::Task<void> RecordingBackend::markChannelMentionsRead(QString channelId) {
    calls.append(QStringLiteral("markChannelMentionsRead"));
    co_await PreviewBackend::markChannelMentionsRead(channelId);
}

} // namespace tavrel::test
