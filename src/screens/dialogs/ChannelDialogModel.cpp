/*
 * Drives the channel dialog: the setters record the target server, channel, kind and category,
 * load empties the form and, when a channel is set, prefills its current name, and submit or
 * deleteChannel hand off to backend coroutines. Progress runs through the base class's working
 * state: begin(true) sets it, and end or fail clears it. The creation request carries the kind
 * and, if one is set, the category.
 */
#include "ChannelDialogModel.h"

#include "Backend.h"

#include <QPointer>

namespace tavrel {

void ChannelDialogModel::setServerId(const QString& id) {
    if (id == m_serverId)
        return;
    m_serverId = id;
    emit targetChanged();
}

void ChannelDialogModel::setChannelId(const QString& id) {
    if (id == m_channelId)
        return;
    m_channelId = id;
    emit targetChanged();
    // submitLabel depends on editing(), which follows the channel id, so its notify signal fires
    // here.
    emit labelsChanged();
}

void ChannelDialogModel::setKind(const QString& kind) {
    // Any kind other than media or voice is stored as text. For example, setKind("video") stores
    // "text", so title and options.kind only ever see the three values.
    const QString next =
        kind == QLatin1String("media") || kind == QLatin1String("voice") ? kind : QStringLiteral("text");
    if (next == m_kind)
        return;
    m_kind = next;
    emit targetChanged();
}

void ChannelDialogModel::setCategoryId(const QString& id) {
    if (id == m_categoryId)
        return;
    m_categoryId = id;
    emit targetChanged();
}

QString ChannelDialogModel::title() const {
    if (editing())
        return QStringLiteral("Rename channel");
    if (m_kind == QLatin1String("media"))
        return QStringLiteral("Create a media channel");
    if (m_kind == QLatin1String("voice"))
        return QStringLiteral("Create a voice channel");
    return QStringLiteral("Create a text channel");
}

QString ChannelDialogModel::submitLabel() const {
    if (working())
        return QStringLiteral("Saving…");
    return editing() ? QStringLiteral("Rename") : QStringLiteral("Create channel");
}

void ChannelDialogModel::load() {
    if (!ready())
        return;
    restart();
    if (editing() && !m_serverId.isEmpty())
        fillName(backend().listChannels(m_serverId), m_channelId);
}

bool ChannelDialogModel::submit() {
    if (working() || !requireFilled(name()))
        return false;
    // begin runs before the server check, so with no server the working state was just raised, and
    // fail lowers it again as it shows the message.
    if (!begin(true))
        return false;
    if (m_serverId.isEmpty()) {
        fail(noServerMessage());
        return false;
    }
    save(name());
    return true;
}

QCoro::Task<void> ChannelDialogModel::save(QString name) {
    QPointer<ChannelDialogModel> self(this);
    // An optional holds whichever task the branch below builds, because the two requests are
    // created in different scopes but awaited at one point.
    std::optional<QCoro::Task<Channel>> request;
    if (editing()) {
        request.emplace(backend().renameChannel(m_channelId, std::move(name)));
    } else {
        ChannelOptions options;
        options.kind = m_kind;
        // An empty category id leaves options.categoryId unset, so the channel is created outside
        // any category.
        if (!m_categoryId.isEmpty())
            options.categoryId = m_categoryId;
        request.emplace(backend().createChannel(m_serverId, std::move(name), std::move(options)));
    }
    auto outcome = co_await attempt(std::move(*request));
    // While the model still exists, a failed request goes through succeeded, which shows the error
    // and ends the working state.
    if (!self || !succeeded(outcome))
        co_return;
    end();
    setName({});
    emit refreshChannels();
    emit finished(outcome.value->id);
}

void ChannelDialogModel::deleteChannel() {
    if (working() || !editing())
        return;
    if (!begin(true))
        return;
    remove(m_channelId);
}

QCoro::Task<void> ChannelDialogModel::remove(QString channelId) {
    QPointer<ChannelDialogModel> self(this);
    auto request = backend().deleteChannel(std::move(channelId));
    auto outcome = co_await attempt(std::move(request));
    if (!self || !succeeded(outcome))
        co_return;
    end();
    emit finished(QString());
    emit refreshChannels();
    emit notice(QStringLiteral("Channel deleted."));
}

} // namespace tavrel
