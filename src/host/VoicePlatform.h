#pragma once

#include "VoiceMediaConfig.h"

namespace tavrel {

// This system's media for voice: the GStreamer elements that capture the microphone and the screen
// and play the other participants. TAVREL_VOICE_LOOPBACK=1 offers only 127.0.0.1 as a host address,
// for several clients on one machine without a network.
VoiceMediaConfig platformVoiceMedia();

} // namespace tavrel
