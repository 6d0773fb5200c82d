#pragma once

// How one voice engine reaches its media: the program's choice of GStreamer elements for the
// microphone, the speakers and the screen (the platform picks them, tests pick test sources), the
// devices chosen in the preferences, the STUN server, and a few tuning values.

#include <QString>
#include <QVector>

#include <functional>

namespace tavrel {

// A stretch of decoded audio, mono float samples at `rate`: what a participant's speaker plays
// (participantId set) or what the microphone sends (participantId empty).
struct AudioChunk {
    QString participantId;
    QVector<float> samples;
    int rate = 48000;
    qint64 receivedNs = 0; // QElapsedTimer's monotonic clock, when the chunk reached the monitor
};

struct VoiceMediaConfig {
    // Bin descriptions written by the program, never taken from outside input: the microphone and
    // screen give raw audio and raw video, the speaker plays one participant's raw audio.
    QString microphone = QStringLiteral("autoaudiosrc");
    QString speaker = QStringLiteral("autoaudiosink");
    QString screen;
    // Device ids from the preferences, given to the microphone's and the speaker's "device"
    // property when they have one. Empty: the system's default device.
    QString microphoneDevice;
    QString speakerDevice;
    // "stun:host:port" (also "stun://host:port" or "host:port"); empty for none.
    QString stunServer;
    // Offer 127.0.0.1 as the only host address, for connections within one machine.
    bool loopbackCandidates = false;
    // How long a participant's audio waits for late packets.
    int jitterBufferMs = 30;
    int screenMaxWidth = 1280;
    int screenMaxHeight = 720;
    int screenFramerate = 15;
    int screenBitrateKbps = 1500;
    int audioBitrateKbps = 32;
    // Optional listeners for decoded audio, called on the UI thread (meters, tests, benchmarks).
    std::function<void(const AudioChunk&)> audioMonitor;
    std::function<void(const AudioChunk&)> microphoneMonitor;
};

// The public STUN server the engine uses unless told otherwise.
QString defaultStunServer();

// "stun://host:port" as the WebRTC element takes it, or empty when the text names no usable server.
QString stunUri(const QString& setting);

} // namespace tavrel
