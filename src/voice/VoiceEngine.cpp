/*
 * Runs this participant's side of one voice channel: joining and leaving, mute, deafen and
 * speaking presence, a mesh of peer connections to the other participants, and the screens they
 * share. join builds a MediaPipeline and then the room, whose peer list drives offerTo; incoming
 * signals queue per sender and drain applies them one at a time. Every join and leave bumps
 * m_session, and coroutines and callbacks check it together with a QPointer to the engine, so work
 * from a session that has ended stops. First offers come only from the side whose id compares
 * greater; crossed offers and mismatched ufrags rebuild the connection. While joined, a
 * half-second timer drops stale screens and silent connections.
 */
#include "VoiceEngine.h"

#include "Error.h"
#include "FriendlyError.h"
#include "MediaPipeline.h"
#include "PeerConnection.h"
#include "SessionStore.h"

#include <QLoggingCategory>
#include <QRegularExpression>

#include <type_traits>

Q_LOGGING_CATEGORY(lcVoice, "tavrel.voice")

namespace tavrel {

namespace {

// onSignal drops any sender id that is empty or longer than this.
constexpr qsizetype maxParticipantIdLength = 128;

// An id that may stand in a route address.
bool isPlainId(const QString& id) {
    // One to 64 letters, digits or dashes, so a checked id cannot add segments to the route
    // onCommand builds.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9-]{1,64}$"));
    return plain.match(id).hasMatch();
}

} // namespace

VoiceEngine::VoiceEngine(Backend& backend, SessionStore& sessionStore, VoiceMediaConfig config,
                         QString channelId, QObject* parent)
    : QObject(parent), m_backend(backend), m_sessionStore(sessionStore), m_config(std::move(config)),
      m_channelId(std::move(channelId)) {
    // m_clock is the single time base for the speaking hold and for frame ages.
    m_clock.start();
    m_speakingTimer.setInterval(speakingTickMs);
    connect(&m_speakingTimer, &QTimer::timeout, this, &VoiceEngine::speakingTick);
    // This timer runs only while joined: join starts it and leave stops it.
    m_mediaWatch.setInterval(500);
    connect(&m_mediaWatch, &QTimer::timeout, this, &VoiceEngine::dropStaleScreens);
    connect(&m_mediaWatch, &QTimer::timeout, this, &VoiceEngine::dropSilentConnections);
}

VoiceEngine::~VoiceEngine() {
    // The watches are cancelled first, so no server callback lands while leave tears the session
    // down.
    m_muteWatch.cancel();
    m_commandWatch.cancel();
    leave();
}

void VoiceEngine::setServerId(std::optional<QString> serverId) {
    // An empty id counts as none, so switching between empty and none changes nothing and restarts
    // no watches.
    if (serverId && serverId->isEmpty())
        serverId.reset();
    if (serverId == m_serverId)
        return;
    m_serverId = std::move(serverId);
    // Before open the id is only stored; open starts the watches.
    if (m_opened)
        watchServer();
}

void VoiceEngine::setIdentity(std::optional<Identity> identity) {
    m_identity = std::move(identity);
}

void VoiceEngine::open() {
    if (m_opened)
        return;
    m_opened = true;
    watchServer();
    // A move brought the person here: join as soon as the panel is open.
    if (m_sessionStore.get(moveKey()) == m_channelId) {
        m_sessionStore.remove(moveKey());
        // The join waits one event-loop turn; detached logs its failures and shows them on the
        // error line.
        QTimer::singleShot(0, this, [this] { detached(join()); });
    }
}

void VoiceEngine::watchServer() {
    // Old watches go first, so a change of server never leaves the old server's watches live.
    m_muteWatch.cancel();
    m_commandWatch.cancel();
    if (!m_serverId)
        return;
    QPointer self(this);
    // The callbacks hold a QPointer, so one that arrives after the engine is gone does nothing.
    m_muteWatch = m_backend.watchServerMute(*m_serverId, [self](bool muted) {
        if (self)
            self->onServerMute(muted);
    });
    m_commandWatch = m_backend.watchVoiceCommands([self](const VoiceCommand& command) {
        if (self)
            self->onCommand(command);
    });
}

void VoiceEngine::onServerMute(bool muted) {
    // A repeated unmute is ignored, while a repeated mute runs again and forces the microphone
    // off. Lifting a server mute leaves m_muted set; only the person's own toggle unmutes.
    if (muted == m_serverMuted && !muted)
        return;
    m_serverMuted = muted;
    if (muted) {
        // The speaking timer restarts only if the microphone was live until now.
        const bool changed = !m_muted;
        m_muted = true;
        setMicrophoneEnabled();
        if (m_joined) {
            publishPresence(false);
            if (changed)
                restartSpeaking();
        }
    }
    emit stateChanged();
}

void VoiceEngine::onCommand(const VoiceCommand& command) {
    // leave does not touch the error line, so the disconnect text set after it stays shown.
    if (command.action == QLatin1String("disconnect")) {
        leave();
        setErrorLine(disconnectedText());
        return;
    }
    // A move needs both a target channel and a server to build the route.
    if (command.action != QLatin1String("move") || !command.toChannelId || !m_serverId)
        return;
    if (!isPlainId(*command.toChannelId) || !isPlainId(*m_serverId)) {
        qCWarning(lcVoice) << "ignored a move to a channel id that cannot be one";
        return;
    }
    // Leaving first clears this engine's presence; the stored key makes the target channel's
    // engine join when it opens.
    leave();
    m_sessionStore.set(moveKey(), *command.toChannelId);
    emit navigationRequested(QStringLiteral("/s/%1/c/%2").arg(*m_serverId, *command.toChannelId));
}

// --- join and leave -----------------------------------------------------------------------------

QCoro::Task<void> VoiceEngine::join() {
    // Ignored while already joining or joined, or before the identity is known.
    if (m_joining || m_joined || !m_identity)
        co_return;
    QPointer self(this);
    // leave bumps m_session, so a leave during any await below makes this join stop where it
    // resumes.
    const quint64 session = ++m_session;
    m_joining = true;
    setErrorLine({});
    emit stateChanged();
    try {
        // The pipeline exists before the room, since connectionFor builds no connection without
        // it.
        m_media = std::make_unique<MediaPipeline>(m_config);
        // Queued: the pipeline that reports this may go while handling it.
        connect(
            m_media.get(), &MediaPipeline::microphoneFailed, this,
            [this](const QString& message) {
                qCWarning(lcVoice).noquote() << "the microphone stopped:" << message;
                leave();
                setErrorLine(QStringLiteral("The microphone stopped.") + joinFailureHint());
            },
            Qt::QueuedConnection);
        connect(
            m_media.get(), &MediaPipeline::screenEnded, this,
            [this](const QString& message) {
                qCInfo(lcVoice).noquote() << "the screen share ended:" << message;
                stopScreenShare();
            },
            Qt::QueuedConnection);
        // The current mute is applied before start, so a muted person's microphone stays off from
        // the start.
        setMicrophoneEnabled();
        m_media->start();

        if (m_serverId) {
            const QString serverId = *m_serverId;
            // The server's mute list is read before entering the room, so someone muted there
            // joins muted.
            const QStringList mutes = co_await m_backend.listVoiceMutes(serverId);
            // After the await the engine may be gone, or left or rejoined; either way this join
            // ends.
            if (!self || session != m_session)
                co_return;
            if (mutes.contains(m_identity->id)) {
                m_serverMuted = true;
                m_muted = true;
                setMicrophoneEnabled();
            }
        }

        VoiceHandlers handlers;
        // Each handler carries its session, so callbacks from an earlier room are ignored.
        handlers.onPeers = [self, session](const QList<VoiceCallPeer>& peers) {
            if (self && session == self->m_session)
                self->onPeers(peers);
        };
        handlers.onSignal = [self, session](const QString& fromId, const VoiceSignal& payload) {
            if (self && session == self->m_session)
                self->onSignal(fromId, payload);
        };
        VoiceSelf me{m_identity->id, m_identity->name};
        m_room = m_backend.joinVoice(m_channelId, std::move(me), std::move(handlers));
        // A leave while joinVoice ran bumps the session; this join then stops before marking
        // itself joined.
        if (session != m_session)
            co_return;
        m_joined = true;
        m_joining = false;
        m_mediaWatch.start();
        emit stateChanged();
        // Presence goes out as not speaking, and speaking detection starts fresh.
        publishPresence(false);
        restartSpeaking();
    } catch (const std::exception& error) {
        // A failure from a session that has already ended is dropped without a message.
        if (!self || session != m_session)
            co_return;
        const QString text = friendlyError(error);
        qCWarning(lcVoice).noquote() << "joining voice failed:" << error.what();
        m_joining = false;
        leave();
        setErrorLine(text + joinFailureHint());
    }
}

void VoiceEngine::leave() {
    // Taken before anything is cleared, so presence is cleared and stateChanged emitted only when
    // something was running; a second leave emits nothing.
    const bool wasInSession = m_joined || m_joining || m_media;
    // Bumping the session ends pending join steps, room callbacks and renegotiateAll.
    ++m_session;
    m_joining = false;
    m_room.leave();
    m_room = VoiceSession();
    removeAllLinks();
    // With their inboxes gone, running drain loops find nothing and end.
    m_inboxes.clear();
    // Connections are built on the pipeline, so they are deleted before it is.
    m_media.reset();
    m_sharing = false;
    m_speakingTimer.stop();
    m_mediaWatch.stop();
    if (wasInSession && m_serverId)
        m_backend.setVoicePresence(*m_serverId, std::nullopt);
    const bool hadPeers = !m_peers.isEmpty();
    m_peers.clear();
    m_joined = false;
    // Iterates a copy, since removeScreen edits m_screenList.
    for (const QString& id : QStringList(m_screenList))
        removeScreen(id);
    m_frames.clear();
    m_lastFrameMs.clear();
    if (hadPeers)
        emit peersChanged();
    if (wasInSession)
        emit stateChanged();
}

// --- mute, deafen, presence and speaking ---------------------------------------------------------

void VoiceEngine::setMicrophoneEnabled() {
    // Does nothing without a pipeline; join calls it again once the pipeline exists.
    if (m_media)
        m_media->setMicrophoneEnabled(!m_muted);
}

void VoiceEngine::toggleMute() {
    // A server mute or a deafen locks the mute state.
    if (m_serverMuted || m_deafened)
        return;
    m_muted = !m_muted;
    setMicrophoneEnabled();
    restartSpeaking();
    emit stateChanged();
}

void VoiceEngine::toggleDeafen() {
    // Every live connection is deafened; connections made later get it in connectionFor.
    m_deafened = !m_deafened;
    for (auto& [id, link] : m_links) {
        if (link.connection)
            link.connection->setDeafened(m_deafened);
    }
    if (m_deafened) {
        // The own mute is remembered: muted before deafening stays muted after, otherwise
        // undeafening unmutes unless a server mute came meanwhile.
        m_mutedBeforeDeafen = m_muted;
        m_muted = true;
    } else {
        m_muted = m_mutedBeforeDeafen || m_serverMuted;
    }
    setMicrophoneEnabled();
    publishPresence(false);
    restartSpeaking();
    emit stateChanged();
}

void VoiceEngine::publishPresence(bool speaking) {
    if (!m_joined || !m_identity || !m_serverId)
        return;
    // Publishing silence resets the reported state, so speakingTick next compares against not
    // speaking.
    if (!speaking)
        m_reportedSpeaking = false;
    VoicePeer entry;
    entry.userId = m_identity->id;
    entry.name = m_identity->name;
    entry.avatarUrl = m_identity->avatarUrl;
    entry.channelId = m_channelId;
    entry.speaking = speaking;
    entry.serverMuted = m_serverMuted;
    entry.deafened = m_deafened;
    // Sharing comes from the pipeline's screen, not from m_sharing.
    entry.sharing = m_media && m_media->screenRunning();
    m_backend.setVoicePresence(*m_serverId, std::move(entry));
}

void VoiceEngine::restartSpeaking() {
    m_speakingTimer.stop();
    // With no last change recorded, the next tick may report at once, without the hold.
    m_lastSpeakingChangeMs.reset();
    if (m_joined && m_media)
        m_speakingTimer.start();
}

void VoiceEngine::speakingTick() {
    if (!m_media)
        return;
    // Any mute counts as silence, so muting while talking reports not speaking on a later tick.
    const bool speaking = !m_muted && !m_serverMuted && m_media->microphoneLevel() > speakingThreshold;
    const qint64 now = m_clock.elapsed();
    if (speaking == m_reportedSpeaking)
        return;
    // After a change is reported, the opposite state must persist past speakingHoldMs before it is
    // reported; a flip within the hold is ignored and reported on the first tick after the hold if
    // it lasts.
    if (m_lastSpeakingChangeMs && now - *m_lastSpeakingChangeMs <= speakingHoldMs)
        return;
    m_reportedSpeaking = speaking;
    m_lastSpeakingChangeMs = now;
    publishPresence(speaking);
    emit stateChanged();
}

// --- the mesh --------------------------------------------------------------------------------------

bool VoiceEngine::selfIsGreaterThan(const QString& participantId) const {
    // Ids compare as plain text, code unit by code unit, as every participant compares them.
    return m_identity && QString::compare(m_identity->id, participantId, Qt::CaseSensitive) > 0;
}

// Runs the step inside a wrapper coroutine: a closed connection is only logged, any other failure
// is logged and shown on the error line if the engine still exists.
void VoiceEngine::detached(QCoro::Task<void> step) {
    [](QPointer<VoiceEngine> self, QCoro::Task<void> task) -> QCoro::Task<void> {
        try {
            co_await std::move(task);
        } catch (const ConnectionClosed&) {
            qCInfo(lcVoice) << "a voice step ended with its connection";
        } catch (const std::exception& error) {
            qCWarning(lcVoice).noquote() << "a voice step failed:" << error.what();
            if (self)
                self->setErrorLine(friendlyError(error));
        }
    }(QPointer(this), std::move(step));
}

void VoiceEngine::onPeers(const QList<VoiceCallPeer>& peers) {
    QStringList departed;
    // Departures are found against the old list before it is replaced.
    for (const VoiceCallPeer& before : std::as_const(m_peers)) {
        const bool stays = std::any_of(peers.begin(), peers.end(),
                                       [&](const VoiceCallPeer& peer) { return peer.id == before.id; });
        if (!stays)
            departed.append(before.id);
    }
    const bool changed = peers != m_peers;
    m_peers = peers;
    // Someone who left gets a fresh connection if they come back.
    for (const QString& id : departed)
        removeLink(id);
    if (changed)
        emit peersChanged();
    // Every listed peer is tried each time; offerTo does nothing where an offer is made or already
    // described.
    for (const VoiceCallPeer& peer : peers)
        detached(offerTo(peer));
}

QCoro::Task<void> VoiceEngine::offerTo(VoiceCallPeer peer) {
    // Only the greater id offers: between "b" and "a", "b" offers and "a" waits for it.
    if (!selfIsGreaterThan(peer.id) || !m_media)
        co_return;
    QPointer<PeerConnection> connection = connectionFor(peer.id);
    // A connection already negotiated, or mid-negotiation, gets no new offer here.
    if (!connection || connection->hasCurrentLocalDescription() ||
        connection->signalingState() != PeerConnection::Signaling::Stable)
        co_return;
    // Our offer is on its way; a repeated list of peers must not start a second one.
    if (Link* link = linkOf(peer.id); !link || link->offering || link->described)
        co_return;
    co_await sendOffer(connection);
}

QCoro::Task<void> VoiceEngine::sendOffer(QPointer<PeerConnection> connection) {
    QPointer self(this);
    const QString participantId = connection->participantId();
    // Set before the first await, so applyOffer sees an offer being made as outstanding.
    if (Link* link = linkOf(participantId))
        link->offering = true;
    // Whatever happens, the offer is no longer being made when this ends.
    auto done = [self, connection, participantId] {
        if (!self || !connection)
            return;
        if (Link* link = self->linkOf(participantId); link && link->connection == connection)
            link->offering = false;
    };
    QString sdp;
    bool replaced = false;
    try {
        sdp = co_await connection->createOffer();
        if (!self || !connection)
            co_return;
        SessionDescription offer{QStringLiteral("offer"), sdp};
        co_await connection->setLocalDescription(std::move(offer));
    } catch (...) {
        done();
        // A connection that was replaced or closed meanwhile takes its offer with it.
        replaced = !self || !self->isCurrent(participantId, connection);
        if (!replaced)
            throw;
    }
    if (replaced)
        co_return;
    done();
    if (!self || !connection)
        co_return;
    // The offer goes out before described releases held candidates, so no candidate precedes it.
    m_room.send(participantId, offerSignal(sdp));
    described(participantId);
}

bool VoiceEngine::isCurrent(const QString& participantId, const QPointer<PeerConnection>& connection) {
    const Link* link = linkOf(participantId);
    return connection && link && link->connection == connection;
}

VoiceEngine::Link* VoiceEngine::linkOf(const QString& participantId) {
    auto it = m_links.find(participantId);
    return it == m_links.end() ? nullptr : &it->second;
}

// Returns the live connection for the participant, or builds one, wires its signals and puts it
// last in the link order.
QPointer<PeerConnection> VoiceEngine::connectionFor(const QString& participantId) {
    auto it = m_links.find(participantId);
    if (it != m_links.end() && it->second.connection)
        return it->second.connection;
    if (!m_media)
        return {};
    // Parented to the engine; removeLink, rebuild and removeAllLinks delete it explicitly.
    auto* connection = new PeerConnection(*m_media, participantId, this);
    connection->setDeafened(m_deafened);
    connect(
        connection, &PeerConnection::candidateFound, this,
        [this, participantId](const IceCandidate& candidate) { sendCandidate(participantId, candidate); });
    connect(connection, &PeerConnection::screenFrame, this,
            [this, participantId](const QImage& frame) { onScreenFrame(participantId, frame); });
    QPointer<PeerConnection> guard(connection);
    connect(connection, &PeerConnection::iceStateChanged, this,
            [this, participantId, guard](const QString& state) {
                emit connectionsChanged();
                if (state != QLatin1String("failed") && state != QLatin1String("closed"))
                    return;
                qCInfo(lcVoice).noquote() << "the connection to" << participantId << "is" << state;
                // The connection emitted this; it goes once the emission is over.
                QTimer::singleShot(0, this, [this, participantId, guard] {
                    if (guard && isCurrent(participantId, guard))
                        connectionFailed(participantId);
                });
            });
    Link link;
    link.connection = connection;
    m_links[participantId] = std::move(link);
    // m_linkOrder sets the order for renegotiateAll and dropSilentConnections.
    m_linkOrder.removeAll(participantId);
    m_linkOrder.append(participantId);
    emit connectionsChanged();
    return connection;
}

void VoiceEngine::connectionFailed(const QString& participantId) {
    // After removal, a peer still listed is offered to again; offerTo sends only if our id is
    // greater, otherwise their new offer builds the connection in applyOffer.
    removeLink(participantId);
    for (const VoiceCallPeer& peer : std::as_const(m_peers)) {
        if (peer.id == participantId)
            detached(offerTo(peer));
    }
}

void VoiceEngine::dropSilentConnections() {
    // Iterates a copy, since connectionFailed edits m_linkOrder.
    for (const QString& id : QStringList(m_linkOrder)) {
        const Link* link = linkOf(id);
        if (!link || !link->connection)
            continue;
        // A connection with no audio for longer than silenceLimitMs is treated as failed.
        const qint64 silentMs = link->connection->msSinceAudio();
        if (silentMs <= silenceLimitMs)
            continue;
        qCInfo(lcVoice).noquote() << "nothing came from" << id << "for" << silentMs
                                  << "ms: the connection failed";
        connectionFailed(id);
    }
}

QPointer<PeerConnection> VoiceEngine::rebuild(const QString& participantId) {
    qCInfo(lcVoice).noquote() << "starting a fresh connection to" << participantId;
    // Unlike removeLink, the inbox and screen stay, so a running drain carries on; the new Link
    // starts not offering and not described.
    if (auto it = m_links.find(participantId); it != m_links.end()) {
        delete it->second.connection.data();
        m_links.erase(it);
    }
    return connectionFor(participantId);
}

void VoiceEngine::removeLink(const QString& participantId) {
    auto it = m_links.find(participantId);
    if (it == m_links.end())
        return;
    delete it->second.connection.data();
    m_links.erase(it);
    m_linkOrder.removeAll(participantId);
    m_inboxes.erase(participantId);
    removeScreen(participantId);
    emit connectionsChanged();
}

void VoiceEngine::removeAllLinks() {
    for (auto& [id, link] : m_links)
        delete link.connection.data();
    const bool had = !m_links.empty();
    m_links.clear();
    m_linkOrder.clear();
    if (had)
        emit connectionsChanged();
}

void VoiceEngine::sendCandidate(const QString& participantId, const IceCandidate& candidate) {
    auto it = m_links.find(participantId);
    if (it == m_links.end())
        return;
    // Candidates found before our description is sent are held; described sends them.
    if (!it->second.described) {
        it->second.heldCandidates.append(candidate);
        return;
    }
    m_room.send(participantId, iceSignal(candidate));
}

void VoiceEngine::described(const QString& participantId) {
    auto it = m_links.find(participantId);
    if (it == m_links.end())
        return;
    it->second.described = true;
    // The held list is emptied before sending, so each held candidate goes out once.
    const QList<IceCandidate> held = std::exchange(it->second.heldCandidates, {});
    for (const IceCandidate& candidate : held)
        m_room.send(participantId, iceSignal(candidate));
}

// --- incoming signals ---------------------------------------------------------------------------

void VoiceEngine::onSignal(const QString& fromId, const VoiceSignal& payload) {
    // Without a pipeline there is no session, so signals are dropped.
    if (!m_media)
        return;
    if (fromId.isEmpty() || fromId.size() > maxParticipantIdLength ||
        (m_identity && fromId == m_identity->id)) {
        qCWarning(lcVoice) << "dropped a voice signal from a sender that cannot be one";
        return;
    }
    SignalReading reading = readVoiceSignal(payload);
    if (!reading.signal) {
        qCWarning(lcVoice).noquote() << "dropped a voice signal from" << fromId << "-" << reading.problem;
        return;
    }
    if (std::holds_alternative<EndOfCandidates>(*reading.signal))
        return;
    // A candidate needs a connection or a pending inbox; a description passes, since an offer
    // builds the connection.
    if (std::holds_alternative<IceCandidate>(*reading.signal) && !m_links.count(fromId) &&
        !m_inboxes.count(fromId)) {
        qCWarning(lcVoice).noquote() << "dropped a candidate from" << fromId << "- no session with them";
        return;
    }
    Inbox& inbox = m_inboxes[fromId];
    // Each sender may have at most maxQueuedSignals waiting.
    if (inbox.queue.size() >= size_t(maxQueuedSignals)) {
        qCWarning(lcVoice).noquote() << "dropped a voice signal from" << fromId << "- too many waiting";
        return;
    }
    inbox.queue.push_back(std::move(*reading.signal));
    // drainer 0 means no drain is running; each drain gets a new number.
    if (!inbox.drainer) {
        inbox.drainer = ++m_drainers;
        detached(drain(fromId, inbox.drainer));
    }
}

// Applies one participant's signals one after another, in the order they came.
QCoro::Task<void> VoiceEngine::drain(QString participantId, quint64 drainer) {
    QPointer self(this);
    while (self) {
        // The inbox goes with its participant's connection or the session; a newer one has its own drain.
        auto inbox = m_inboxes.find(participantId);
        // A drain whose inbox was cleared, or handed to a newer drain, ends here after its await
        // resumes.
        if (inbox == m_inboxes.end() || inbox->second.drainer != drainer)
            co_return;
        if (inbox->second.queue.empty()) {
            // Reset so the next signal from this sender starts a new drain.
            inbox->second.drainer = 0;
            co_return;
        }
        ReadSignal signal = std::move(inbox->second.queue.front());
        inbox->second.queue.pop_front();
        try {
            if (const auto* description = std::get_if<SessionDescription>(&signal)) {
                if (description->type == QLatin1String("offer"))
                    co_await applyOffer(participantId, *description);
                else
                    co_await applyAnswer(participantId, *description);
            } else if (const auto* candidate = std::get_if<IceCandidate>(&signal)) {
                auto link = m_links.find(participantId);
                if (link == m_links.end() || !link->second.connection)
                    qCWarning(lcVoice).noquote()
                        << "dropped a candidate from" << participantId << "- no session with them";
                else if (!link->second.connection->addRemoteCandidate(*candidate))
                    qCWarning(lcVoice).noquote()
                        << "dropped a candidate from" << participantId << "- it belongs to another session";
            }
        } catch (const ConnectionClosed&) {
            qCInfo(lcVoice).noquote()
                << "a voice signal from" << participantId << "met a connection that had closed";
        } catch (const std::exception& error) {
            // If the engine went away during the await, nothing remains to report to.
            if (!self)
                co_return;
            qCWarning(lcVoice).noquote()
                << "a voice signal from" << participantId << "could not be applied:" << error.what();
            setErrorLine(friendlyError(error));
        }
    }
}

QCoro::Task<void> VoiceEngine::applyOffer(QString participantId, SessionDescription offer) {
    // An unusable offer is dropped before any connection is built or replaced.
    const PeerConnection::SdpFacts facts = PeerConnection::factsOf(offer.sdp);
    if (!facts.known) {
        qCWarning(lcVoice).noquote() << "dropped an offer from" << participantId
                                     << "- not a usable description";
        co_return;
    }
    QPointer self(this);
    QPointer<PeerConnection> connection;
    auto link = m_links.find(participantId);
    if (link != m_links.end() && link->second.connection) {
        connection = link->second.connection;
        const auto state = connection->signalingState();
        // An offer of ours still being made counts as outstanding: its description is queued ahead
        // of theirs on the connection.
        if (state == PeerConnection::Signaling::HaveLocalOffer || link->second.offering) {
            if (selfIsGreaterThan(participantId)) {
                qCInfo(lcVoice).noquote() << "offers crossed with" << participantId << "- ours stands";
                co_return;
            }
            qCInfo(lcVoice).noquote() << "offers crossed with" << participantId << "- answering theirs";
            connection = rebuild(participantId);
        } else if (state != PeerConnection::Signaling::Stable ||
                   (connection->hasRemoteDescription() && connection->remoteUfrag() != facts.ufrag)) {
            connection = rebuild(participantId);
        }
    } else {
        connection = connectionFor(participantId);
    }
    if (!connection)
        co_return;
    // Cleared so candidates from the new negotiation are held until the answer is sent.
    if (Link* link = linkOf(participantId))
        link->described = false;
    co_await connection->setRemoteDescription(offer);
    if (!self || !connection)
        co_return;
    const QString sdp = co_await connection->createAnswer();
    if (!self || !connection)
        co_return;
    SessionDescription answer{QStringLiteral("answer"), sdp};
    co_await connection->setLocalDescription(std::move(answer));
    if (!self || !connection)
        co_return;
    // The answer goes out before described releases the held candidates.
    m_room.send(participantId, answerSignal(sdp));
    described(participantId);
}

QCoro::Task<void> VoiceEngine::applyAnswer(QString participantId, SessionDescription answer) {
    auto link = m_links.find(participantId);
    QPointer<PeerConnection> connection = link == m_links.end() ? nullptr : link->second.connection;
    // An answer is used only while our offer waits on that connection.
    if (!connection || connection->signalingState() != PeerConnection::Signaling::HaveLocalOffer) {
        qCWarning(lcVoice).noquote() << "dropped an answer from" << participantId << "- no offer is waiting";
        co_return;
    }
    const PeerConnection::SdpFacts facts = PeerConnection::factsOf(answer.sdp);
    if (!facts.known) {
        qCWarning(lcVoice).noquote() << "dropped an answer from" << participantId
                                     << "- not a usable description";
        co_return;
    }
    // A different ufrag means they rebuilt; a fresh connection and a new offer follow.
    if (connection->hasRemoteDescription() && connection->remoteUfrag() != facts.ufrag) {
        // They answered from a fresh connection (they gave way to a crossing offer): start afresh too.
        connection = rebuild(participantId);
        if (connection)
            co_await sendOffer(connection);
        co_return;
    }
    co_await connection->setRemoteDescription(std::move(answer));
}

// Re-offers on each settled connection in link order, one after another; a leave or a new session
// stops the loop.
QCoro::Task<void> VoiceEngine::renegotiateAll() {
    QPointer self(this);
    const quint64 session = m_session;
    const QStringList order = m_linkOrder;
    for (const QString& id : order) {
        if (!self || session != m_session)
            co_return;
        auto link = m_links.find(id);
        // Connections mid-negotiation or never described are skipped.
        if (link == m_links.end() || !link->second.connection ||
            link->second.connection->signalingState() != PeerConnection::Signaling::Stable ||
            !link->second.connection->hasCurrentLocalDescription())
            continue;
        co_await sendOffer(link->second.connection);
    }
}

// --- screens -------------------------------------------------------------------------------------

void VoiceEngine::startScreenShare() {
    // The previous error clears even when the share cannot start.
    setErrorLine({});
    if (!m_joined || !m_media || m_sharing)
        return;
    if (m_config.screen.isEmpty()) {
        setErrorLine(noScreenText());
        return;
    }
    try {
        m_media->startScreen();
    } catch (const std::exception& error) {
        qCWarning(lcVoice).noquote() << "the screen share did not start:" << error.what();
        setErrorLine(friendlyError(error));
        return;
    }
    m_sharing = true;
    emit stateChanged();
    // Republished with the last reported speaking state, so only the sharing flag changes.
    publishPresence(m_reportedSpeaking);
    detached(renegotiateAll());
}

void VoiceEngine::stopScreenShare() {
    if (m_media)
        m_media->stopScreen();
    // stopScreen always runs; the rest only if a share was on, so a late screenEnded after a stop
    // does nothing more.
    if (!std::exchange(m_sharing, false))
        return;
    emit stateChanged();
    publishPresence(m_reportedSpeaking);
    // Unlike detached, a failure here is only logged and leaves the error line alone.
    [](QPointer<VoiceEngine> self) -> QCoro::Task<void> {
        try {
            if (self)
                co_await self->renegotiateAll();
        } catch (const std::exception& error) {
            qCInfo(lcVoice).noquote() << "renegotiating after a share failed:" << error.what();
        }
    }(QPointer(this));
}

void VoiceEngine::watchScreen(const QString& participantId) {
    // An id with no screen clears the watch.
    const QString chosen = m_screenList.contains(participantId) ? participantId : QString();
    if (chosen == m_watched)
        return;
    m_watched = chosen;
    emit screensChanged();
    emit watchedFrameChanged();
}

void VoiceEngine::onScreenFrame(const QString& participantId, const QImage& frame) {
    // The newest frame replaces the last; screens are listed in the order first seen.
    m_frames.insert(participantId, frame);
    m_lastFrameMs.insert(participantId, m_clock.elapsed());
    if (!m_screenList.contains(participantId)) {
        m_screenList.append(participantId);
        emit screensChanged();
    }
    if (participantId == m_watched)
        emit watchedFrameChanged();
}

void VoiceEngine::dropStaleScreens() {
    const qint64 now = m_clock.elapsed();
    for (const QString& id : QStringList(m_screenList)) {
        // A screen with no frame for longer than screenGoneMs is removed.
        if (now - m_lastFrameMs.value(id) > screenGoneMs)
            removeScreen(id);
    }
}

void VoiceEngine::removeScreen(const QString& participantId) {
    // Frames and times go even for an id not listed.
    m_frames.remove(participantId);
    m_lastFrameMs.remove(participantId);
    if (!m_screenList.removeAll(participantId))
        return;
    if (m_watched == participantId) {
        m_watched.clear();
        emit watchedFrameChanged();
    }
    emit screensChanged();
}

// --- the rest -------------------------------------------------------------------------------------

void VoiceEngine::setErrorLine(const QString& text) {
    // Unchanged text emits nothing.
    if (text == m_errorLine)
        return;
    m_errorLine = text;
    emit errorLineChanged();
}

QStringList VoiceEngine::connectedParticipants() const {
    QStringList ids;
    for (const auto& [id, link] : m_links) {
        if (link.connection)
            ids.append(id);
    }
    return ids;
}

QString VoiceEngine::connectionState(const QString& participantId) const {
    auto it = m_links.find(participantId);
    // Empty for an unknown participant or one without a connection.
    return it == m_links.end() || !it->second.connection ? QString() : it->second.connection->iceState();
}

} // namespace tavrel
