#pragma once

// People in voice for engine tests: each with a backend on one relay, a per-run store, an engine
// whose microphone is a tone of their own, and a meter of what they hear.

#include "SessionStore.h"
#include "ToneMeter.h"
#include "VoiceEngine.h"
#include "VoiceRelay.h"

#include <QString>

#include <memory>
#include <vector>

namespace tavrel::testing {

inline const QString testServer = QStringLiteral("11111111-1111-4111-8111-111111111111");
inline const QString testChannel = QStringLiteral("22222222-2222-4222-8222-222222222222");
inline const QString otherChannel = QStringLiteral("33333333-3333-4333-8333-333333333333");

inline VoiceMediaConfig toneMedia(double frequency, const QString& screen = {}) {
    VoiceMediaConfig config;
    config.microphone =
        QStringLiteral("audiotestsrc is-live=true wave=sine freq=%1 volume=0.3 samplesperbuffer=480")
            .arg(frequency);
    config.speaker = QStringLiteral("fakesink sync=true");
    config.screen = screen;
    config.loopbackCandidates = true;
    // A public STUN server that this machine may not reach: host candidates connect all the same.
    config.stunServer = defaultStunServer();
    return config;
}

struct Person {
    QString id;
    QString name;
    double tone = 0;
    std::unique_ptr<RelayBackend> backend;
    SessionStore store;
    ToneMeter heard;
    std::unique_ptr<VoiceEngine> engine;

    // A new engine for `channelId`, opened like a panel, with the person signed in.
    VoiceEngine& open(const QString& channelId = testChannel, const QString& screen = {}) {
        engine.reset();
        VoiceMediaConfig config = toneMedia(tone, screen);
        config.audioMonitor = [this](const AudioChunk& chunk) { heard.add(chunk); };
        engine = std::make_unique<VoiceEngine>(*backend, store, config, channelId);
        engine->setServerId(testServer);
        engine->setIdentity(
            VoiceEngine::Identity{id, name, QStringLiteral("https://example.org/%1.png").arg(name)});
        engine->open();
        return *engine;
    }
};

class People {
public:
    VoiceRelay relay;

    Person& add(const QString& id, const QString& name, double tone) {
        auto person = std::make_unique<Person>();
        person->id = id;
        person->name = name;
        person->tone = tone;
        person->backend = std::make_unique<RelayBackend>(relay, id);
        m_people.push_back(std::move(person));
        return *m_people.back();
    }
    ~People() {
        // Engines leave before the relay goes.
        for (auto& person : m_people)
            person->engine.reset();
    }

private:
    std::vector<std::unique_ptr<Person>> m_people;
};

// Ids in a known order: ids compare as text, so "c…" offers to "b…", which offers to "a…".
inline const QString idA = QStringLiteral("a0000000-0000-4000-8000-00000000000a");
inline const QString idB = QStringLiteral("b0000000-0000-4000-8000-00000000000b");
inline const QString idC = QStringLiteral("c0000000-0000-4000-8000-00000000000c");

} // namespace tavrel::testing
