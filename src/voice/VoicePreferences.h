#pragma once

// The voice preferences, kept as texts in the persistent key-value store: the microphone and the
// speaker (device ids of the system's device list; absent or empty is the system's default) and the
// STUN server (absent is the public default). Reading a store that cannot be read gives the default;
// the setters throw StorageError when they cannot write.

#include <QString>

namespace tavrel {

class KeyValueStore;

namespace preferenceKeys {
inline const QString voiceInput = QStringLiteral("tavrelchat-voice-input");
inline const QString voiceOutput = QStringLiteral("tavrelchat-voice-output");
inline const QString stunServer = QStringLiteral("tavrelchat-stun-server");
} // namespace preferenceKeys

QString voiceInputDevice(const KeyValueStore& store);
void setVoiceInputDevice(KeyValueStore& store, const QString& deviceId);

QString voiceOutputDevice(const KeyValueStore& store);
void setVoiceOutputDevice(KeyValueStore& store, const QString& deviceId);

QString stunServerSetting(const KeyValueStore& store);
void setStunServerSetting(KeyValueStore& store, const QString& server);

} // namespace tavrel
