#pragma once

// The voice session of one open voice channel: the microphone, one WebRTC connection to every
// other participant (a full mesh), the signalling through the backend's voice room, speaking
// detection, the person's voice roster entry, server mutes and moderators' commands, and the
// screen share. One engine exists per open voice panel; destroying it leaves the session.
//
// Who offers: between two participants the one with the greater id makes the first offer. When
// offers collide, the one with the smaller id gives way (it rebuilds its connection and answers);
// the other keeps its own offer. An offer that starts a new ICE session on a connection that had
// one (the other side rebuilt or came back) also rebuilds the connection.

#include "Backend.h"
#include "VoiceMediaConfig.h"
#include "VoiceSignals.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <map>
#include <memory>
#include <optional>

namespace tavrel {

class MediaPipeline;
class PeerConnection;
class SessionStore;

class VoiceEngine : public QObject {
    Q_OBJECT
public:
    // The signed-in person as voice shows them.
    struct Identity {
        QString id;
        QString name;
        std::optional<QString> avatarUrl;
        bool operator==(const Identity&) const = default;
    };

    static QString joinFailureHint() {
        return QStringLiteral(" If the browser asked for the microphone, allow it and try again.");
    }
    static QString disconnectedText() { return QStringLiteral("A moderator disconnected you from voice."); }
    static QString noScreenText() { return QStringLiteral("No screen was chosen."); }
    static QString moveKey() { return QStringLiteral("tavrelchat.voiceMove"); }
    static constexpr int speakingTickMs = 150;
    static constexpr int speakingHoldMs = 300;
    static constexpr double speakingThreshold = 0.05;
    // A shared screen whose pictures stop for this long has ended.
    static constexpr int screenGoneMs = 2000;
    // A participant whose audio stops arriving for this long is gone without a word (their program or
    // their network died): their connection counts as failed. Everyone sends audio all the time,
    // silence included, and ICE would notice only when its keepalives go unanswered, after about
    // 50 seconds.
    static constexpr int silenceLimitMs = 5000;
    static constexpr int maxQueuedSignals = 256;

    VoiceEngine(Backend& backend, SessionStore& sessionStore, VoiceMediaConfig config, QString channelId,
                QObject* parent = nullptr);
    ~VoiceEngine() override;

    const QString& channelId() const { return m_channelId; }
    // The open server, when known; server mutes and commands are watched only while it is.
    void setServerId(std::optional<QString> serverId);
    // The signed-in person, when there is one.
    void setIdentity(std::optional<Identity> identity);
    // The panel has opened: watches mutes and commands, and joins by itself after a move here.
    void open();
    // The media the next join starts with (a session already running keeps its own).
    void setMediaConfig(VoiceMediaConfig config) { m_config = std::move(config); }
    const VoiceMediaConfig& mediaConfig() const { return m_config; }

    QCoro::Task<void> join();
    void leave();
    void toggleMute();
    void toggleDeafen();
    void startScreenShare();
    void stopScreenShare();
    // Chooses whose screen the viewer plays; an id not in the screen list (or empty) chooses none.
    void watchScreen(const QString& participantId);

    bool joined() const { return m_joined; }
    bool joining() const { return m_joining; }
    bool muted() const { return m_muted; }
    bool serverMuted() const { return m_serverMuted; }
    bool deafened() const { return m_deafened; }
    bool sharing() const { return m_sharing; }
    bool reportedSpeaking() const { return m_reportedSpeaking; }
    const QList<VoiceCallPeer>& peers() const { return m_peers; }
    const QStringList& screenList() const { return m_screenList; }
    const QString& watched() const { return m_watched; }
    QImage watchedFrame() const { return m_frames.value(m_watched); }
    const QString& errorLine() const { return m_errorLine; }

    // The participants with a connection, and the ICE state of one ("" when it has none).
    QStringList connectedParticipants() const;
    QString connectionState(const QString& participantId) const;

signals:
    void stateChanged();
    void peersChanged();
    void screensChanged();
    void watchedFrameChanged();
    void errorLineChanged();
    void connectionsChanged();
    // A move asks for another channel's page: the address of its route.
    void navigationRequested(const QString& address);

private:
    struct Link {
        QPointer<PeerConnection> connection;
        bool offering = false;              // our offer is being made
        bool described = false;             // our description of this session has been sent
        QList<IceCandidate> heldCandidates; // found before that
    };
    struct Inbox {
        std::deque<ReadSignal> queue;
        quint64 drainer = 0; // the drain working through it, or 0
    };

    void watchServer();
    void onServerMute(bool muted);
    void onCommand(const VoiceCommand& command);
    void onPeers(const QList<VoiceCallPeer>& peers);
    void onSignal(const QString& fromId, const VoiceSignal& payload);

    QPointer<PeerConnection> connectionFor(const QString& participantId);
    QPointer<PeerConnection> rebuild(const QString& participantId);
    void removeLink(const QString& participantId);
    void removeAllLinks();
    void sendCandidate(const QString& participantId, const IceCandidate& candidate);
    void described(const QString& participantId);

    void detached(QCoro::Task<void> step);
    QCoro::Task<void> offerTo(VoiceCallPeer peer);
    QCoro::Task<void> sendOffer(QPointer<PeerConnection> connection);
    QCoro::Task<void> drain(QString participantId, quint64 drainer);
    Link* linkOf(const QString& participantId);
    // The connection is still the participant's.
    bool isCurrent(const QString& participantId, const QPointer<PeerConnection>& connection);
    QCoro::Task<void> applyOffer(QString participantId, SessionDescription offer);
    QCoro::Task<void> applyAnswer(QString participantId, SessionDescription answer);
    QCoro::Task<void> renegotiateAll();

    void setMicrophoneEnabled();
    void publishPresence(bool speaking);
    void restartSpeaking();
    void speakingTick();
    void onScreenFrame(const QString& participantId, const QImage& frame);
    void dropStaleScreens();
    void dropSilentConnections();
    // The connection failed (ICE says so, or nothing arrives on it): it goes, and a participant still
    // listed gets a fresh one.
    void connectionFailed(const QString& participantId);
    void removeScreen(const QString& participantId);
    void setErrorLine(const QString& text);
    bool selfIsGreaterThan(const QString& participantId) const;

    Backend& m_backend;
    SessionStore& m_sessionStore;
    VoiceMediaConfig m_config;
    QString m_channelId;
    std::optional<QString> m_serverId;
    std::optional<Identity> m_identity;
    bool m_opened = false;

    bool m_joined = false;
    bool m_joining = false;
    bool m_muted = false;
    bool m_serverMuted = false;
    bool m_deafened = false;
    bool m_mutedBeforeDeafen = false;
    bool m_sharing = false;
    bool m_reportedSpeaking = false;
    QList<VoiceCallPeer> m_peers;
    QString m_errorLine;
    quint64 m_session = 0; // rises with every join and leave; late work of an older one stops
    VoiceSession m_room;
    std::unique_ptr<MediaPipeline> m_media;
    std::map<QString, Link> m_links;
    QStringList m_linkOrder;
    std::map<QString, Inbox> m_inboxes;
    quint64 m_drainers = 0;

    QHash<QString, QImage> m_frames;
    QHash<QString, qint64> m_lastFrameMs;
    QStringList m_screenList;
    QString m_watched;
    QTimer m_mediaWatch; // screens that stopped, connections that went silent
    QElapsedTimer m_clock;

    QTimer m_speakingTimer;
    std::optional<qint64> m_lastSpeakingChangeMs;

    Subscription m_muteWatch;
    Subscription m_commandWatch;
};

} // namespace tavrel
