#pragma once

// The media of one voice session: one GStreamer pipeline holding the microphone (gated for mute,
// measured for speaking, encoded once to Opus), the screen while one is shared (encoded once to
// VP8), and every peer connection's elements. Lives from a join until its leave; destroying it
// sets every element to NULL, which ends every streaming thread and frees the devices.

#include "VoiceMediaConfig.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <map>
#include <memory>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;
typedef struct _GstMessage GstMessage;

namespace tavrel {

namespace gst {
class ThreadHop;
}

class MediaPipeline : public QObject {
    Q_OBJECT
public:
    explicit MediaPipeline(VoiceMediaConfig config, QObject* parent = nullptr);
    ~MediaPipeline() override;
    MediaPipeline(const MediaPipeline&) = delete;
    MediaPipeline& operator=(const MediaPipeline&) = delete;

    const VoiceMediaConfig& config() const { return m_config; }

    // Opens the microphone and sets the pipeline playing. Throws Error when it cannot.
    void start();
    // A disabled microphone sends silence; nothing is renegotiated.
    void setMicrophoneEnabled(bool enabled);
    bool microphoneEnabled() const { return m_microphoneEnabled; }
    // The root mean square of the microphone's latest report, from 0 (silence) to 1 (full scale).
    double microphoneLevel() const { return m_level->load(); }

    // Starts capturing the screen, encoded once and sent to every attached connection. Throws Error.
    void startScreen();
    void stopScreen();
    bool screenRunning() const { return m_screen != nullptr; }

    GstElement* pipeline() const { return m_pipeline; }

    // A connection's send inputs (sink pads of elements already playing in this pipeline): the
    // encoded microphone goes to `audio` from now on, the encoded screen to `video` whenever one is
    // captured. Detaching waits until no buffer is on its way into them.
    void attach(GstPad* audio, GstPad* video);
    void detach(GstPad* audio, GstPad* video);

signals:
    // The microphone or the screen stopped by itself; the text says why.
    void microphoneFailed(const QString& message);
    void screenEnded(const QString& message);

private:
    struct BusContext;

    void buildMicrophone();
    void linkScreenTo(GstPad* video);
    void onError(GstElement* source, const QString& message);
    static void handleBusMessage(BusContext& context, GstMessage* message);

    VoiceMediaConfig m_config;
    GstElement* m_pipeline = nullptr;
    GstElement* m_microphone = nullptr;
    GstElement* m_gate = nullptr;
    GstElement* m_audioTee = nullptr;
    GstElement* m_screen = nullptr;
    GstElement* m_screenTee = nullptr;
    bool m_microphoneEnabled = true;
    std::shared_ptr<std::atomic<double>> m_level;
    std::shared_ptr<gst::ThreadHop> m_hop;
    // Send inputs by their sink pad, with the tee pad feeding each (null while unfed).
    std::map<GstPad*, GstPad*> m_audioInputs;
    std::map<GstPad*, GstPad*> m_videoInputs;
};

} // namespace tavrel
