#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

namespace tavrel {

class KeyValueStore;

// Plays the short join and leave tones of voice channels, each call on a player of its own so that
// tones of quick changes overlap. Silent when the voice-sounds switch is off; never fails.
class VoiceTones : public QObject {
    Q_OBJECT
public:
    static constexpr double toneVolume = 0.4;

    explicit VoiceTones(KeyValueStore& store, QObject* parent = nullptr,
                        QUrl joinTone = QUrl(QStringLiteral("qrc:/sounds/join.wav")),
                        QUrl leaveTone = QUrl(QStringLiteral("qrc:/sounds/leave.wav")));

    // kind is "join" or "leave"; anything but "join" plays the leave tone.
    Q_INVOKABLE void playVoiceTone(const QString& kind);

private:
    KeyValueStore& m_store;
    QUrl m_joinTone;
    QUrl m_leaveTone;
};

} // namespace tavrel
