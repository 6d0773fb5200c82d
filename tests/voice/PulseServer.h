#pragma once

// A private PulseAudio sound server for tests, in a temporary folder: a silent default speaker and
// microphones made for the test, each of which hears only what the test plays into it (a sine tone,
// or silence). Programs reach it through PULSE_SERVER (use() sets it for this process and every
// program it starts). The server stops when this object goes, and by itself if the test dies.
//
//   PulseServer sound;
//   QVERIFY2(sound.start({{"tone_mic", "Tone microphone"}}, &error), qPrintable(error));
//   sound.use();
//   const int tone = sound.playTone("tone_mic", 440);   // the microphone now hears 440 Hz
//   sound.stopTone(tone);

#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <utility>

namespace tavrel::testing {

class PulseServer {
public:
    struct Microphone {
        QString name;        // the source's name: the device id programs see
        QString description; // the name people see
    };

    PulseServer() = default;
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Starts the server with the speaker "speakers" (the default sink) and these microphones; the
    // first microphone is the default source. False, with the reason, when it did not come up.
    bool start(const QList<Microphone>& microphones, QString* error);
    void stop();

    // "unix:<socket>", as PULSE_SERVER takes it.
    QString address() const;
    // Points this process (and the programs it starts from now on) at the server.
    void use() const;

    // Plays a sine tone into a microphone until stopped; the tone's handle, or -1.
    int playTone(const QString& microphone, int frequency);
    bool stopTone(int tone);

    // Runs pactl against the server; its output, or nothing when it failed (error says why).
    std::pair<bool, QString> pactl(const QStringList& arguments) const;

private:
    QTemporaryDir m_dir;
    QProcess m_server;
};

} // namespace tavrel::testing
