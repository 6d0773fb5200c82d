#pragma once

// The two switches of the desktop extras, kept as texts in the persistent key-value store. Only the
// text "off" turns a switch off; an absent key or any other text reads as on. A store that cannot
// be read reads as on too. The setters write "on" or "off" and throw StorageError when they cannot.

#include <QString>

namespace tavrel {

class KeyValueStore;

namespace preferenceKeys {
inline const QString mentionNotices = QStringLiteral("tavrelchat-notifications");
inline const QString voiceSounds = QStringLiteral("tavrelchat-voice-sounds");
} // namespace preferenceKeys

bool mentionNoticesOn(const KeyValueStore& store);
void setMentionNoticesOn(KeyValueStore& store, bool on);

bool voiceSoundsOn(const KeyValueStore& store);
void setVoiceSoundsOn(KeyValueStore& store, bool on);

} // namespace tavrel
