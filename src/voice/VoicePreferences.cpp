/*
 * Keeps the voice preferences as texts in a KeyValueStore. Reads catch StorageError and return a
 * fallback, so a store that cannot be read gives the default. Writes let StorageError through to
 * the caller. An empty value removes the key rather than storing empty text, so the next read
 * returns the fallback again.
 */
#include "VoicePreferences.h"

#include "BackendError.h"
#include "KeyValueStore.h"
#include "VoiceMediaConfig.h"

namespace tavrel {

namespace {

// The fallback is empty text unless given; for the devices, empty stands for the system's default.
QString read(const KeyValueStore& store, const QString& key, const QString& fallback = {}) {
    try {
        return store.get(key).value_or(fallback);
    } catch (const StorageError&) {
        return fallback;
    }
}

void write(KeyValueStore& store, const QString& key, const QString& value) {
    // Removing instead of storing empty text is what lets a cleared STUN field read back as
    // defaultStunServer().
    if (value.isEmpty())
        store.remove(key);
    else
        store.set(key, value);
}

} // namespace

QString voiceInputDevice(const KeyValueStore& store) {
    return read(store, preferenceKeys::voiceInput);
}

void setVoiceInputDevice(KeyValueStore& store, const QString& deviceId) {
    write(store, preferenceKeys::voiceInput, deviceId);
}

QString voiceOutputDevice(const KeyValueStore& store) {
    return read(store, preferenceKeys::voiceOutput);
}

void setVoiceOutputDevice(KeyValueStore& store, const QString& deviceId) {
    write(store, preferenceKeys::voiceOutput, deviceId);
}

QString stunServerSetting(const KeyValueStore& store) {
    return read(store, preferenceKeys::stunServer, defaultStunServer());
}

void setStunServerSetting(KeyValueStore& store, const QString& server) {
    // An empty setting means "the default" rather than "none", so a cleared field cannot break voice.
    write(store, preferenceKeys::stunServer, server.trimmed());
}

} // namespace tavrel
