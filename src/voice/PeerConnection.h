#pragma once

// One WebRTC peer connection to one other participant: a webrtcbin in the session's media pipeline,
// fed by the shared Opus stream and (while one is shared) the shared VP8 screen, and playing what
// the participant sends: their audio to a speaker of its own, their screen as frames for the viewer.
// Both an audio and a VP8 video m-line are negotiated from the first offer, so a screen share
// starts and stops without renegotiating. All calls and signals are on the UI thread.

#include "Error.h"
#include "VoiceSignals.h"

#include <QCoroTask>
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;

namespace tavrel {

class MediaPipeline;

namespace gst {
class ThreadHop;
}

// What an operation on a connection fails with when the connection closed before it finished: the
// connection was replaced or its participant left, which is nobody's failure.
class ConnectionClosed : public Error {
public:
    ConnectionClosed() : Error(QStringLiteral("The voice connection was closed.")) {}
};

class PeerConnection : public QObject {
    Q_OBJECT
public:
    enum class Signaling { Stable, HaveLocalOffer, HaveRemoteOffer, Other };

    // Builds the connection's elements in the pipeline and starts sending the microphone to them.
    // Throws Error when the elements cannot be made.
    PeerConnection(MediaPipeline& media, QString participantId, QObject* parent = nullptr);
    // Sets every element to NULL and takes them out of the pipeline.
    ~PeerConnection() override;
    PeerConnection(const PeerConnection&) = delete;
    PeerConnection& operator=(const PeerConnection&) = delete;

    const QString& participantId() const { return m_participantId; }

    // The WebRTC operations; they run in the order they are started and fail with Error.
    QCoro::Task<QString> createOffer();
    QCoro::Task<QString> createAnswer();
    QCoro::Task<void> setLocalDescription(SessionDescription description);
    QCoro::Task<void> setRemoteDescription(SessionDescription description);

    // Applies a remote candidate, or keeps it until its remote description is known. A candidate
    // of another session (a username fragment other than the remote description's) or of a media
    // line the session does not have is dropped; the return value says so.
    bool addRemoteCandidate(const IceCandidate& candidate);

    Signaling signalingState() const;
    // One offer/answer exchange has completed.
    bool hasCurrentLocalDescription() const;
    // The username fragment of the remote description applied (or being applied); empty before.
    const QString& remoteUfrag() const { return m_remote.ufrag; }
    bool hasRemoteDescription() const { return m_remote.known; }
    QString iceState() const;
    // How long ago the participant's last audio packet arrived, in milliseconds; -1 before the first.
    qint64 msSinceAudio() const;

    void setDeafened(bool deafened);

signals:
    void candidateFound(const tavrel::IceCandidate& candidate);
    // "new", "checking", "connected", "completed", "failed", "disconnected" or "closed".
    void iceStateChanged(const QString& state);
    void screenFrame(const QImage& frame);

public:
    // What a session description says about the ICE session and its media lines.
    struct SdpFacts {
        bool known = false;
        QString ufrag;
        QStringList mids;
    };
    // Reads the facts of a description; `known` stays false for text that is no usable
    // description (no media, too many media lines, no ICE username fragment).
    static SdpFacts factsOf(const QString& sdp);
    static constexpr int maxMediaLines = 4;

    // The state the streaming threads share with the connection (opaque outside its source).
    struct Receiving;

private:
    void build();
    void teardown();
    void onLocalCandidate(unsigned mline, const QString& line);
    void applyCandidate(const IceCandidate& candidate);

    MediaPipeline& m_media;
    QString m_participantId;
    GstElement* m_bin = nullptr;
    GstElement* m_webrtc = nullptr;
    GstPad* m_audioInput = nullptr;
    GstPad* m_videoInput = nullptr;
    std::shared_ptr<gst::ThreadHop> m_hop;
    std::shared_ptr<Receiving> m_receiving;
    // Set when the connection closes; operations still waiting then fail with ConnectionClosed.
    std::shared_ptr<bool> m_closed = std::make_shared<bool>(false);
    SdpFacts m_local;
    SdpFacts m_remote;
    QList<IceCandidate> m_waitingCandidates;
};

} // namespace tavrel
