#include "VoiceTones.h"

#include "DesktopPreferences.h"

#include <QSoundEffect>
#include <QTimer>

namespace tavrel {

namespace {
// A tone lasts a fifth of a second; a player that never reports its end (no audio device) is
// dropped after this long all the same.
constexpr int playerLifetimeMs = 5000;
} // namespace

VoiceTones::VoiceTones(KeyValueStore& store, QObject* parent, QUrl joinTone, QUrl leaveTone)
    : QObject(parent), m_store(store), m_joinTone(std::move(joinTone)), m_leaveTone(std::move(leaveTone)) {}

void VoiceTones::playVoiceTone(const QString& kind) {
    if (!voiceSoundsOn(m_store))
        return;
    auto* player = new QSoundEffect(this);
    connect(player, &QSoundEffect::statusChanged, player, [player] {
        if (player->status() == QSoundEffect::Error)
            player->deleteLater();
    });
    connect(player, &QSoundEffect::playingChanged, player, [player] {
        if (!player->isPlaying())
            player->deleteLater();
    });
    QTimer::singleShot(playerLifetimeMs, player, &QObject::deleteLater);
    // The volume goes first: the output is made with it as soon as the sound is loaded.
    player->setVolume(toneVolume);
    player->setSource(kind == QStringLiteral("join") ? m_joinTone : m_leaveTone);
    player->play();
}

} // namespace tavrel
