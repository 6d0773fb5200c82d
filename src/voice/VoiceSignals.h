#pragma once

// The payloads two voice participants exchange, as the WebRTC standard serialises them:
//   {"kind": "offer" | "answer", "description": {"type": …, "sdp": …}}
//   {"kind": "ice", "candidate": {"candidate": …, "sdpMid": …, "sdpMLineIndex": …, "usernameFragment": …}}
// Reading one checks its shape and its sizes, since it comes from another person's client.

#include "Records.h"

#include <QString>

#include <optional>
#include <variant>

namespace tavrel {

struct SessionDescription {
    QString type; // "offer" or "answer"
    QString sdp;

    bool operator==(const SessionDescription&) const = default;
};

struct IceCandidate {
    QString candidate; // the candidate line, "candidate:…"
    std::optional<QString> sdpMid;
    std::optional<int> sdpMLineIndex;
    std::optional<QString> usernameFragment;

    bool operator==(const IceCandidate&) const = default;
};

namespace voiceLimits {
// A session description of ours is a few kilobytes; anything near this is not one.
constexpr qsizetype maxSdpLength = 64 * 1024;
constexpr qsizetype maxCandidateLength = 1024;
constexpr qsizetype maxTokenLength = 256; // sdpMid, usernameFragment
constexpr int maxMLineIndex = 63;
} // namespace voiceLimits

VoiceSignal offerSignal(const QString& sdp);
VoiceSignal answerSignal(const QString& sdp);
VoiceSignal iceSignal(const IceCandidate& candidate);

// A payload that passed the checks. An "ice" payload with an empty candidate line (the end of
// gathering, which some senders signal) reads as an EndOfCandidates.
struct EndOfCandidates {};
using ReadSignal = std::variant<SessionDescription, IceCandidate, EndOfCandidates>;

struct SignalReading {
    std::optional<ReadSignal> signal;
    QString problem; // why it was refused, for the log, when signal is empty
};

SignalReading readVoiceSignal(const VoiceSignal& payload);

} // namespace tavrel
