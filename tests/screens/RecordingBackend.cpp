#include "RecordingBackend.h"

#include <QCoroSignal>

namespace tavrel::test {

QCoro::Task<Server> RecordingBackend::joinServer(QString code) {
    calls.append(QStringLiteral("joinServer"));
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
    channelOrders.append(channelIds);
    if (failNextReorder) {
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
    if (mentions)
        co_return *mentions;
    co_return co_await PreviewBackend::listMentions();
}

} // namespace tavrel::test
