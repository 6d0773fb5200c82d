/*
 * Gathers the desktop extras behind one QML singleton. The constructor makes the notifier, tone
 * player and update prompt as Qt children that share the same store and host. Each switch is read
 * from the store on every access rather than cached, and the calls are forwarded to the helpers.
 */
#include "DesktopFeatures.h"

#include "BackendError.h"
#include "DesktopNotifier.h"
#include "DesktopPreferences.h"
#include "DesktopServices.h"
#include "QmlSingleton.h"
#include "UpdatePromptModel.h"
#include "VoiceTones.h"

#include <QDebug>

namespace tavrel {

DesktopFeatures::DesktopFeatures(KeyValueStore& store, DesktopServices* host, QObject* parent)
    : QObject(parent), m_store(store), m_host(host), m_notifier(new DesktopNotifier(store, host, this)),
      m_tones(new VoiceTones(store, this)), m_updatePrompt(new UpdatePromptModel(host, this)) {}

DesktopFeatures::~DesktopFeatures() = default;

DesktopFeatures* DesktopFeatures::create(QQmlEngine* qml, QJSEngine* js) {
    return QmlSingleton<DesktopFeatures>::create(qml, js);
}

bool DesktopFeatures::mentionNoticesOn() const {
    return tavrel::mentionNoticesOn(m_store);
}

bool DesktopFeatures::voiceSoundsOn() const {
    return tavrel::voiceSoundsOn(m_store);
}

void DesktopFeatures::setMentionNoticesOn(bool on) {
    // The signal is emitted even when saving fails, so bindings re-read the stored value and the
    // control returns to the switch's real state.
    try {
        tavrel::setMentionNoticesOn(m_store, on);
    } catch (const StorageError& error) {
        qWarning() << "mention notice switch not saved:" << error.what();
    }
    emit switchesChanged();
}

void DesktopFeatures::setVoiceSoundsOn(bool on) {
    try {
        tavrel::setVoiceSoundsOn(m_store, on);
    } catch (const StorageError& error) {
        qWarning() << "voice sound switch not saved:" << error.what();
    }
    emit switchesChanged();
}

void DesktopFeatures::notifyDesktop(const QString& title, const QString& body) {
    m_notifier->notifyDesktop(title, body);
}

void DesktopFeatures::playVoiceTone(const QString& kind) {
    m_tones->playVoiceTone(kind);
}

bool DesktopFeatures::openExternalUrl(const QUrl& url) {
    // A null host short-circuits to false without calling anything.
    return m_host && m_host->openExternalUrl(url);
}

} // namespace tavrel
