#include "VoicePlatform.h"

#include <QtGlobal>

namespace tavrel {

VoiceMediaConfig platformVoiceMedia() {
    VoiceMediaConfig config;
#if defined(Q_OS_WIN)
    config.microphone = QStringLiteral("wasapi2src low-latency=true");
    config.speaker = QStringLiteral("wasapi2sink low-latency=true");
    config.screen = QStringLiteral("d3d11screencapturesrc show-cursor=true ! d3d11download");
#else
    // The sound server's own elements (PulseAudio, or PipeWire speaking its protocol), so the device
    // chosen in the preferences reaches them; small buffers keep the delay low.
    config.microphone = QStringLiteral("pulsesrc buffer-time=40000 latency-time=10000");
    config.speaker = QStringLiteral("pulsesink buffer-time=40000 latency-time=10000");
    config.screen = QStringLiteral("ximagesrc use-damage=false show-pointer=true");
#endif
    config.loopbackCandidates = qEnvironmentVariable("TAVREL_VOICE_LOOPBACK") == QLatin1String("1");
    return config;
}

} // namespace tavrel
