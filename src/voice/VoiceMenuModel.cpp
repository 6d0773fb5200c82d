/*
 * Builds the moderator menu for one roster avatar from the inputs the view sets, and runs a chosen
 * entry against the backend. It reports the outcome through notify and, for mutes, also through
 * mutesRead. menuFor reads only the model's own properties; run awaits backend calls and checks
 * after them that the model still exists.
 */
#include "VoiceMenuModel.h"

#include "AppContext.h"
#include "AuthContext.h"
#include "Backend.h"
#include "FriendlyError.h"

#include <QVariantMap>

namespace tavrel {

namespace {

// One menu entry as a map; channelId stays empty except for moves.
QVariantMap entry(const QString& action, const QString& label, const QString& channelId = {}) {
    return {{QStringLiteral("action"), action},
            {QStringLiteral("text"), label},
            {QStringLiteral("channelId"), channelId}};
}

} // namespace

VoiceMenuModel::VoiceMenuModel(QObject* parent) : QObject(parent) {}

AppContext* VoiceMenuModel::app() const {
    return m_app;
}

void VoiceMenuModel::setApp(AppContext* app) {
    if (app == m_app)
        return;
    m_app = app;
    emit inputsChanged();
}

QVariantList VoiceMenuModel::menuFor(const QString& userId) const {
    // There is no menu without manage rights or an app, for an empty id, or on the signed-in
    // person's own avatar.
    if (!m_mayManage || !m_app || userId.isEmpty() || userId == m_app->auth().profileId())
        return {};
    QVariantList menu;
    if (m_mutes.contains(userId))
        menu.append(entry(QStringLiteral("unmute"), QStringLiteral("Remove server mute")));
    else
        menu.append(entry(QStringLiteral("mute"), QStringLiteral("Server mute")));
    menu.append(entry(QStringLiteral("disconnect"), QStringLiteral("Disconnect from voice")));
    // Channels without an id, and the strip's own channel, get no move entry.
    for (const QVariant& item : m_voiceChannels) {
        const QVariantMap channel = item.toMap();
        const QString id = channel.value(QStringLiteral("id")).toString();
        if (!id.isEmpty() && id != m_channelId)
            menu.append(entry(QStringLiteral("move"),
                              QStringLiteral("Move to ") + channel.value(QStringLiteral("name")).toString(),
                              id));
    }
    return menu;
}

void VoiceMenuModel::choose(const QString& userId, const QString& action, const QString& channelId) {
    run(userId, action, channelId);
}

QCoro::Task<void> VoiceMenuModel::run(QString userId, QString action, QString channelId) {
    if (!m_app || m_serverId.isEmpty() || userId.isEmpty())
        co_return;
    QPointer self(this);
    Backend& backend = m_app->auth().backend();
    // The server is copied before the first await, so a server change while the calls run does not
    // redirect them.
    const QString serverId = m_serverId;
    try {
        if (action == QLatin1String("mute") || action == QLatin1String("unmute")) {
            // The new mute state comes from the current mute list, not from the action name, so
            // "mute" and "unmute" both toggle.
            const bool muted = !m_mutes.contains(userId);
            co_await backend.serverMute(serverId, userId, muted);
            // The list is read back from the server rather than edited here, and it is stored only
            // if the model still exists after both awaits.
            const QStringList mutes = co_await backend.listVoiceMutes(serverId);
            if (!self)
                co_return;
            m_mutes = mutes;
            emit inputsChanged();
            emit mutesRead(mutes);
        } else if (action == QLatin1String("disconnect")) {
            VoiceCommand command{QStringLiteral("disconnect"), std::nullopt};
            co_await backend.voiceCommand(serverId, userId, std::move(command));
            if (self)
                emit notify(disconnectedText());
        } else if (action == QLatin1String("move") && !channelId.isEmpty()) {
            VoiceCommand command{QStringLiteral("move"), channelId};
            co_await backend.voiceCommand(serverId, userId, std::move(command));
            if (self)
                emit notify(movedText());
        }
    } catch (const std::exception& error) {
        // A failing backend call ends the chain, so later steps such as the reread after a mute do
        // not run; the banner gets the friendly text of the error instead.
        if (self)
            emit notify(friendlyError(error));
    }
}

} // namespace tavrel
