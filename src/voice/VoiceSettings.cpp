/*
 * Backs the QML singleton for voice settings. Device lists are fetched from QMediaDevices on each
 * read. The choices and the STUN server are read from and written to the store through the
 * VoicePreferences functions, and mediaConfig lays them over the platform's configuration. The
 * first list read creates a QMediaDevices watcher whose change signals raise devicesChanged, which
 * in turn raises choiceChanged. Every setter ends with choiceChanged, whether or not the save
 * worked, so views re-read the choice and saveError.
 */
#include "VoiceSettings.h"

#include "BackendError.h"
#include "QmlSingleton.h"
#include "VoicePreferences.h"

#include <QAudioDevice>
#include <QDebug>
#include <QMediaDevices>
#include <QVariantMap>

namespace tavrel {

namespace {

QVariantList listOf(const QList<QAudioDevice>& devices) {
    // The default entry is first with an empty id, so index 0 is the system's default and an empty
    // stored id matches it.
    QVariantList list{QVariantMap{{"id", QString()}, {"name", VoiceSettings::defaultDeviceName()}}};
    for (const QAudioDevice& device : devices)
        list.append(QVariantMap{{"id", QString::fromUtf8(device.id())}, {"name", device.description()}});
    return list;
}

int indexIn(const QVariantList& list, const QString& id) {
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i).toMap().value(QStringLiteral("id")).toString() == id)
            return int(i);
    }
    // No entry with that id, such as a stored device that was unplugged, gives 0: the view shows
    // the system's default.
    return 0;
}

bool present(const QList<QAudioDevice>& devices, const QString& id) {
    return std::any_of(devices.begin(), devices.end(),
                       [&](const QAudioDevice& device) { return QString::fromUtf8(device.id()) == id; });
}

} // namespace

VoiceSettings::VoiceSettings(KeyValueStore& store, VoiceMediaConfig platform, QObject* parent)
    : QObject(parent), m_store(store), m_platform(std::move(platform)) {}

void VoiceSettings::watchDevices() const {
    // Only the first call builds the watcher; every later call returns here.
    if (m_devices)
        return;
    // The list getters are const, but the watcher has to be parented to this object and connected
    // to its signals.
    auto* self = const_cast<VoiceSettings*>(this);
    m_devices = new QMediaDevices(self);
    connect(m_devices, &QMediaDevices::audioInputsChanged, self, &VoiceSettings::devicesChanged);
    connect(m_devices, &QMediaDevices::audioOutputsChanged, self, &VoiceSettings::devicesChanged);
    // A device that comes or goes moves the chosen one in its list.
    connect(self, &VoiceSettings::devicesChanged, self, &VoiceSettings::choiceChanged);
}

VoiceSettings::~VoiceSettings() = default;

VoiceSettings* VoiceSettings::create(QQmlEngine* qml, QJSEngine* js) {
    return QmlSingleton<VoiceSettings>::create(qml, js);
}

QVariantList VoiceSettings::inputDevices() const {
    watchDevices();
    return listOf(QMediaDevices::audioInputs());
}

QVariantList VoiceSettings::outputDevices() const {
    watchDevices();
    return listOf(QMediaDevices::audioOutputs());
}

int VoiceSettings::inputIndex() const {
    return indexIn(inputDevices(), inputDevice());
}

int VoiceSettings::outputIndex() const {
    return indexIn(outputDevices(), outputDevice());
}

QString VoiceSettings::inputDevice() const {
    return voiceInputDevice(m_store);
}

QString VoiceSettings::outputDevice() const {
    return voiceOutputDevice(m_store);
}

QString VoiceSettings::stunServer() const {
    return stunServerSetting(m_store);
}

void VoiceSettings::save(void (*setter)(KeyValueStore&, const QString&), const QString& value) {
    try {
        setter(m_store, value);
        // A save that works clears an earlier error, so the message disappears after a good retry.
        m_saveError.clear();
    } catch (const StorageError& error) {
        qWarning() << "voice preference not saved:" << error.what();
        // The setter threw, so the stored value is unchanged; the read after choiceChanged shows
        // the previous choice.
        m_saveError = notSavedText();
    }
    emit choiceChanged();
}

void VoiceSettings::setInputDevice(const QString& id) {
    save(&setVoiceInputDevice, id);
}

void VoiceSettings::setOutputDevice(const QString& id) {
    save(&setVoiceOutputDevice, id);
}

void VoiceSettings::setStunServer(const QString& server) {
    // Non-blank text that stunUri cannot turn into a URI is refused before the store is touched;
    // blank text goes on and is stored as a removal, which restores the default.
    if (!server.trimmed().isEmpty() && stunUri(server).isEmpty()) {
        m_saveError = badStunText();
        emit choiceChanged();
        return;
    }
    save(&setStunServerSetting, server);
}

VoiceMediaConfig VoiceSettings::mediaConfig() const {
    VoiceMediaConfig config = m_platform;
    const QString input = inputDevice();
    // A stored device the system no longer lists is skipped, and the platform's own device stays
    // in the config.
    if (!input.isEmpty() && present(QMediaDevices::audioInputs(), input))
        config.microphoneDevice = input;
    const QString output = outputDevice();
    if (!output.isEmpty() && present(QMediaDevices::audioOutputs(), output))
        config.speakerDevice = output;
    // The STUN server is always set, and it falls back to defaultStunServer() when nothing is
    // stored.
    config.stunServer = stunServer();
    return config;
}

} // namespace tavrel
