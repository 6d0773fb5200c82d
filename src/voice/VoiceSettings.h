#pragma once

// The voice preferences as the views see them: the system's microphones and speakers, the ones
// chosen, and the STUN server; and the media configuration every voice engine starts from (the
// platform's sources and sinks, as the program chose them, with the chosen devices). Made once at
// start-up and shown to QML as the singleton "VoiceSettings".

#include "VoiceMediaConfig.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QMediaDevices;
class QQmlEngine;

namespace tavrel {

class KeyValueStore;

class VoiceSettings : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // Each entry: {"id": text, "name": text}; the first is the system's default, with an empty id.
    Q_PROPERTY(QVariantList inputDevices READ inputDevices NOTIFY devicesChanged)
    Q_PROPERTY(QVariantList outputDevices READ outputDevices NOTIFY devicesChanged)
    // Where the chosen device stands in its list; 0 (the system's default) when the system no
    // longer has it.
    Q_PROPERTY(int inputIndex READ inputIndex NOTIFY choiceChanged)
    Q_PROPERTY(int outputIndex READ outputIndex NOTIFY choiceChanged)
    Q_PROPERTY(QString inputDevice READ inputDevice WRITE setInputDevice NOTIFY choiceChanged)
    Q_PROPERTY(QString outputDevice READ outputDevice WRITE setOutputDevice NOTIFY choiceChanged)
    Q_PROPERTY(QString stunServer READ stunServer WRITE setStunServer NOTIFY choiceChanged)
    Q_PROPERTY(QString saveError READ saveError NOTIFY choiceChanged)

public:
    static QString defaultDeviceName() { return QStringLiteral("System default"); }
    static QString notSavedText() { return QStringLiteral("The choice could not be saved. Try again."); }
    static QString badStunText() {
        return QStringLiteral("Give a STUN server as host:port, for example stun.example.org:3478.");
    }

    // `platform` is what the program chose for this system; the store must outlive this object.
    VoiceSettings(KeyValueStore& store, VoiceMediaConfig platform, QObject* parent = nullptr);
    ~VoiceSettings() override;

    // The settings handed over with QmlSingleton<VoiceSettings>::provide.
    static VoiceSettings* create(QQmlEngine* qml, QJSEngine* js);

    QVariantList inputDevices() const;
    QVariantList outputDevices() const;
    int inputIndex() const;
    int outputIndex() const;
    QString inputDevice() const;
    QString outputDevice() const;
    QString stunServer() const;
    QString saveError() const { return m_saveError; }
    // A choice that cannot be saved leaves the stored one and shows saveError.
    void setInputDevice(const QString& id);
    void setOutputDevice(const QString& id);
    void setStunServer(const QString& server);

    // What a new voice engine uses: the platform's choices, the chosen devices while the system
    // still has them, and the STUN server.
    VoiceMediaConfig mediaConfig() const;

signals:
    void devicesChanged();
    void choiceChanged();

private:
    void save(void (*setter)(KeyValueStore&, const QString&), const QString& value);
    void watchDevices() const;

    KeyValueStore& m_store;
    VoiceMediaConfig m_platform;
    // Made when the views first ask for the lists, so start-up does not wait on the sound system.
    mutable QMediaDevices* m_devices = nullptr;
    QString m_saveError;
};

} // namespace tavrel
