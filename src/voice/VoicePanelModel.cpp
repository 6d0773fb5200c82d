/*
 * Owns one voice engine for the channel the view shows, and turns the engine's state into the
 * texts, icons and flags the panel binds to. Setting the app, the settings or the channel, or
 * finishing the QML component, all go through rebuildEngine. It drops the old engine, which leaves
 * its session, and makes a new one when all three inputs are present. The server and the identity
 * are handed to the running engine instead. Every engine change the view reads reaches it as
 * stateChanged, and a new watched picture reaches it as frameChanged.
 */
#include "VoicePanelModel.h"

#include "AppContext.h"
#include "AuthContext.h"
#include "Router.h"
#include "VoiceSettings.h"

namespace tavrel {

VoicePanelModel::VoicePanelModel(QObject* parent) : QObject(parent) {}

VoicePanelModel::~VoicePanelModel() {
    // The engine leaves while everything it reports to still exists.
    m_engine.reset();
}

AppContext* VoicePanelModel::app() const {
    return m_app;
}

VoiceSettings* VoicePanelModel::settings() const {
    return m_settings;
}

void VoicePanelModel::setApp(AppContext* app) {
    if (app == m_app)
        return;
    // The watch on the previous app's sign-in state goes first, so an old app no longer pushes
    // identities to the engine.
    disconnect(m_authWatch);
    m_app = app;
    if (m_app)
        m_authWatch = connect(&m_app->auth(), &AuthContext::changed, this, &VoicePanelModel::updateIdentity);
    emit inputsChanged();
    rebuildEngine();
}

void VoicePanelModel::setSettings(VoiceSettings* settings) {
    if (settings == m_settings)
        return;
    m_settings = settings;
    emit inputsChanged();
    rebuildEngine();
}

void VoicePanelModel::setServerId(const QString& serverId) {
    if (serverId == m_serverId)
        return;
    m_serverId = serverId;
    // A server change does not rebuild the engine: the running engine gets the new server, and an
    // empty id means none.
    if (m_engine)
        m_engine->setServerId(serverId.isEmpty() ? std::nullopt : std::optional(serverId));
    emit inputsChanged();
}

void VoicePanelModel::setChannelId(const QString& channelId) {
    if (channelId == m_channelId)
        return;
    m_channelId = channelId;
    emit inputsChanged();
    rebuildEngine();
}

void VoicePanelModel::setChannelName(const QString& channelName) {
    if (channelName == m_channelName)
        return;
    // The name only feeds the view; the engine is not touched.
    m_channelName = channelName;
    emit inputsChanged();
}

void VoicePanelModel::componentComplete() {
    // Until this point rebuildEngine does nothing, so the properties QML sets one by one build a
    // single engine rather than one per property.
    m_complete = true;
    rebuildEngine();
}

void VoicePanelModel::rebuildEngine() {
    if (!m_complete)
        return;
    // Another channel is another panel: the previous engine leaves first.
    m_engine.reset();
    // Without an app, settings or a channel there is no engine; stateChanged still fires so the
    // view falls back to its default values.
    if (!m_app || !m_settings || m_channelId.isEmpty()) {
        emit stateChanged();
        return;
    }
    m_engine = std::make_unique<VoiceEngine>(m_app->auth().backend(), m_app->sessionStore(),
                                             m_settings->mediaConfig(), m_channelId);
    VoiceEngine* engine = m_engine.get();
    // These four engine signals all come out as stateChanged, because every derived property
    // notifies on that signal.
    for (auto changed : {&VoiceEngine::stateChanged, &VoiceEngine::peersChanged, &VoiceEngine::screensChanged,
                         &VoiceEngine::errorLineChanged})
        connect(engine, changed, this, &VoicePanelModel::stateChanged);
    connect(engine, &VoiceEngine::watchedFrameChanged, this, &VoicePanelModel::frameChanged);
    // The app may be gone by the time a move asks to navigate, so the pointer is checked on each
    // call.
    connect(engine, &VoiceEngine::navigationRequested, this, [this](const QString& address) {
        if (m_app)
            m_app->router().push(address);
    });
    // The server and the identity are set before open, because open starts watching mutes and
    // commands, and that needs the server.
    engine->setServerId(m_serverId.isEmpty() ? std::nullopt : std::optional(m_serverId));
    updateIdentity();
    engine->open();
    emit stateChanged();
}

void VoicePanelModel::updateIdentity() {
    if (!m_engine || !m_app)
        return;
    const AuthContext& auth = m_app->auth();
    // Signed out gives no identity, and an empty avatar address becomes none.
    if (!auth.signedIn()) {
        m_engine->setIdentity(std::nullopt);
    } else {
        const QString avatar = auth.avatarUrl();
        m_engine->setIdentity(VoiceEngine::Identity{auth.profileId(), auth.displayName(),
                                                    avatar.isEmpty() ? std::nullopt : std::optional(avatar)});
    }
    emit stateChanged();
}

bool VoicePanelModel::joined() const {
    return m_engine && m_engine->joined();
}

bool VoicePanelModel::joining() const {
    return m_engine && m_engine->joining();
}

QString VoicePanelModel::selfName() const {
    const QString name = m_app && m_app->auth().signedIn() ? m_app->auth().displayName() : QString();
    return name.isEmpty() ? QStringLiteral("You") : name;
}

QString VoicePanelModel::selfState() const {
    // The first match wins, so a moderator's mute shows over the person's own mute.
    if (!joined())
        return QStringLiteral("(not joined)");
    if (m_engine->serverMuted())
        return QStringLiteral("(muted by a moderator)");
    if (m_engine->muted())
        return QStringLiteral("(muted)");
    return QStringLiteral("(you)");
}

bool VoicePanelModel::selfSpeaking() const {
    return joined() && m_engine->reportedSpeaking();
}

QStringList VoicePanelModel::peerNames() const {
    QStringList names;
    if (!m_engine)
        return names;
    for (const VoiceCallPeer& peer : m_engine->peers())
        names.append(peer.name);
    return names;
}

bool VoicePanelModel::waiting() const {
    return joined() && m_engine->peers().isEmpty();
}

QVariantList VoicePanelModel::screenButtons() const {
    QVariantList buttons;
    if (!m_engine)
        return buttons;
    for (const QString& id : m_engine->screenList()) {
        // A sharer who is no longer among the peers is labelled with the plain word; when ids
        // repeat, the last matching peer names the button.
        QString name = QStringLiteral("screen");
        for (const VoiceCallPeer& peer : m_engine->peers()) {
            if (peer.id == id)
                name = peer.name;
        }
        buttons.append(QVariantMap{{"participantId", id},
                                   {"label", QStringLiteral("Watch ") + name},
                                   {"primary", id == m_engine->watched()}});
    }
    return buttons;
}

bool VoicePanelModel::watching() const {
    return m_engine && !m_engine->watched().isEmpty();
}

QString VoicePanelModel::errorLine() const {
    return m_engine ? m_engine->errorLine() : QString();
}

QString VoicePanelModel::joinLabel() const {
    return joining() ? QStringLiteral("Joining…") : QStringLiteral("Join voice");
}

QString VoicePanelModel::muteLabel() const {
    if (m_engine && m_engine->serverMuted())
        return QStringLiteral("Muted by a moderator");
    return m_engine && m_engine->muted() ? QStringLiteral("Unmute") : QStringLiteral("Mute");
}

QString VoicePanelModel::muteIcon() const {
    return m_engine && (m_engine->muted() || m_engine->serverMuted()) ? QStringLiteral("mic-off")
                                                                      : QStringLiteral("mic");
}

bool VoicePanelModel::muteEnabled() const {
    // Muting is disabled while a moderator's mute holds or while deafened.
    return m_engine && !m_engine->serverMuted() && !m_engine->deafened();
}

QString VoicePanelModel::deafenLabel() const {
    return m_engine && m_engine->deafened() ? QStringLiteral("Undeafen") : QStringLiteral("Deafen");
}

QString VoicePanelModel::deafenIcon() const {
    return m_engine && m_engine->deafened() ? QStringLiteral("headphone-off") : QStringLiteral("headphones");
}

QString VoicePanelModel::shareLabel() const {
    return m_engine && m_engine->sharing() ? QStringLiteral("Stop sharing") : QStringLiteral("Share screen");
}

void VoicePanelModel::join() {
    if (!m_engine)
        return;
    // The devices chosen since the panel opened count from this join on.
    if (m_settings && !m_engine->joined() && !m_engine->joining())
        m_engine->setMediaConfig(m_settings->mediaConfig());
    // Nothing waits here on the task that join returns.
    m_engine->join();
}

void VoicePanelModel::leave() {
    if (m_engine)
        m_engine->leave();
}

void VoicePanelModel::toggleMute() {
    if (m_engine)
        m_engine->toggleMute();
}

void VoicePanelModel::toggleDeafen() {
    if (m_engine)
        m_engine->toggleDeafen();
}

void VoicePanelModel::toggleShare() {
    if (!m_engine)
        return;
    if (m_engine->sharing())
        m_engine->stopScreenShare();
    else
        m_engine->startScreenShare();
}

void VoicePanelModel::watch(const QString& participantId) {
    if (m_engine)
        m_engine->watchScreen(participantId);
}

void VoicePanelModel::closeScreen() {
    // An empty id chooses no screen, which closes the viewer.
    if (m_engine)
        m_engine->watchScreen({});
}

} // namespace tavrel
