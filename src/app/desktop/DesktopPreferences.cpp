/*
 * Reads and writes the two desktop switches as "on" or "off" texts through shared helpers.
 */
#include "DesktopPreferences.h"

#include "BackendError.h"
#include "KeyValueStore.h"

namespace tavrel {

namespace {

bool switchOn(const KeyValueStore& store, const QString& key) {
    try {
        // An absent key compares unequal to "off", so a fresh store reads as on.
        return store.get(key) != QStringLiteral("off");
    } catch (const StorageError&) {
        return true;
    }
}

void writeSwitch(KeyValueStore& store, const QString& key, bool on) {
    // Storage errors are not caught here and reach the caller.
    store.set(key, on ? QStringLiteral("on") : QStringLiteral("off"));
}

} // namespace

bool mentionNoticesOn(const KeyValueStore& store) {
    return switchOn(store, preferenceKeys::mentionNotices);
}

void setMentionNoticesOn(KeyValueStore& store, bool on) {
    writeSwitch(store, preferenceKeys::mentionNotices, on);
}

bool voiceSoundsOn(const KeyValueStore& store) {
    return switchOn(store, preferenceKeys::voiceSounds);
}

void setVoiceSoundsOn(KeyValueStore& store, bool on) {
    writeSwitch(store, preferenceKeys::voiceSounds, on);
}

} // namespace tavrel
