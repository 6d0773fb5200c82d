#pragma once

// What a participant heard, by whom: the latest second of each other participant's decoded audio,
// with the measures a test needs to tell a test tone from silence and from another tone.

#include "VoiceMediaConfig.h"

#include <QHash>
#include <QString>
#include <QVector>

#include <cmath>

namespace tavrel::testing {

// The share of a stretch's energy that lies at `frequency` (Goertzel): about 1 for a pure tone of
// that frequency, about 0 for silence or another tone.
inline double toneShare(const QVector<float>& samples, int rate, double frequency) {
    if (samples.isEmpty())
        return 0;
    const double w = 2 * M_PI * frequency / rate;
    const double coefficient = 2 * std::cos(w);
    double s1 = 0, s2 = 0, energy = 0;
    for (float x : samples) {
        const double s0 = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
        energy += double(x) * x;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return energy <= 0 ? 0 : 2 * power / (samples.size() * energy);
}

inline double rms(const QVector<float>& samples) {
    double energy = 0;
    for (float x : samples)
        energy += double(x) * x;
    return samples.isEmpty() ? 0 : std::sqrt(energy / samples.size());
}

class ToneMeter {
public:
    static constexpr int keep = 48000;

    void add(const AudioChunk& chunk) {
        QVector<float>& heard = m_heard[chunk.participantId];
        heard += chunk.samples;
        if (heard.size() > keep)
            heard.remove(0, heard.size() - keep);
        m_total[chunk.participantId] += chunk.samples.size();
    }
    // The latest `count` samples heard from a participant (fewer when less came).
    QVector<float> latest(const QString& participantId, int count = 4800) const {
        const QVector<float> heard = m_heard.value(participantId);
        return heard.mid(std::max<qsizetype>(0, heard.size() - count));
    }
    double share(const QString& participantId, double frequency) const {
        return toneShare(latest(participantId), 48000, frequency);
    }
    double level(const QString& participantId) const { return rms(latest(participantId)); }
    qint64 total(const QString& participantId) const { return m_total.value(participantId); }
    // Heard the participant's tone clearly in the latest tenth of a second.
    bool hears(const QString& participantId, double frequency) const {
        return latest(participantId).size() == 4800 && share(participantId, frequency) > 0.8 &&
               level(participantId) > 0.05;
    }
    bool silentFrom(const QString& participantId) const {
        return latest(participantId).size() == 4800 && level(participantId) < 0.01;
    }
    void clear() { m_heard.clear(); }

private:
    QHash<QString, QVector<float>> m_heard;
    QHash<QString, qint64> m_total;
};

} // namespace tavrel::testing
