/*
 * Builds and runs one GStreamer pipeline for a voice session. start() installs a synchronous bus
 * handler and builds the microphone chain: capture, conversion to 48 kHz mono, a volume gate, a
 * level meter, then a tee that splits to an optional local monitor and to one Opus encoder feeding
 * the send tee. startScreen() adds a capture-and-VP8 bin with its own tee. attach() and detach()
 * link each connection's pads to those tees, and two maps record the request pads. The bus handler
 * runs on streaming threads: it stores levels atomically and posts other work through the hop,
 * which the destructor closes first.
 */
#include "GstSupport.h"

#include "MediaPipeline.h"

#include "Error.h"

#include <QDebug>
#include <QLoggingCategory>

#include <cmath>

Q_LOGGING_CATEGORY(lcVoiceMedia, "tavrel.voice.media")

namespace tavrel {

namespace {

// A level report every 50 ms, so 20 reports a second reach the bus.
constexpr guint64 levelIntervalNs = 50 * GST_MSECOND;

// Links a chain of elements already in one bin; throws Error naming the first pair that refuses.
void linkChain(std::initializer_list<GstElement*> elements) {
    // For {a, b, c} this links a to b, then b to c, and stops at the first pair that fails.
    GstElement* previous = nullptr;
    for (GstElement* element : elements) {
        if (previous && !gst_element_link(previous, element))
            throw Error(QStringLiteral("Voice could not connect %1 to %2.")
                            .arg(QString::fromUtf8(GST_ELEMENT_NAME(previous)),
                                 QString::fromUtf8(GST_ELEMENT_NAME(element))));
        previous = element;
    }
}

GstElement* capsFilter(const char* caps) {
    GstElement* filter = gst::make("capsfilter");
    GstCaps* parsed = gst_caps_from_string(caps);
    g_object_set(filter, "caps", parsed, nullptr);
    // The filter keeps its own reference to the caps, so the parsed one is released.
    gst_caps_unref(parsed);
    return filter;
}

GstElement* leakyQueue(guint64 maxTimeNs) {
    GstElement* queue = gst::make("queue");
    // Bounded only by time. With leaky set to downstream, the oldest buffers are dropped when it
    // is full, so the upstream element never waits.
    g_object_set(queue, "max-size-buffers", 0u, "max-size-bytes", 0u, "max-size-time", maxTimeNs, nullptr);
    gst_util_set_object_arg(G_OBJECT(queue), "leaky", "downstream");
    return queue;
}

// The loudest channel's RMS in a "level" report, as a linear value.
std::optional<double> levelOf(const GstStructure* structure) {
    const GValue* rms = gst_structure_get_value(structure, "rms");
    if (!rms || !G_VALUE_HOLDS(rms, G_TYPE_VALUE_ARRAY))
        return std::nullopt;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    auto* values = static_cast<GValueArray*>(g_value_get_boxed(rms));
    // -1000 dB stands for "no channel seen". The level element reports RMS in dB, converted as
    // 10^(dB/20): -20 dB gives 0.1, 0 dB gives 1.0, and no channels gives 0.
    double loudest = -1000;
    for (guint i = 0; values && i < values->n_values; ++i)
        loudest = std::max(loudest, g_value_get_double(g_value_array_get_nth(values, i)));
    G_GNUC_END_IGNORE_DEPRECATIONS
    return loudest <= -1000 ? 0.0 : std::pow(10.0, loudest / 20.0);
}

} // namespace

// Owned by the bus through its destroy notifier. The shared pointers keep the hop and the level
// alive however long the bus outlives the owner.
struct MediaPipeline::BusContext {
    gst::SharedHop hop;
    std::shared_ptr<std::atomic<double>> level;
    MediaPipeline* owner; // touched only in work posted through the hop, which the owner receives
};

MediaPipeline::MediaPipeline(VoiceMediaConfig config, QObject* parent)
    : QObject(parent), m_config(std::move(config)), m_level(std::make_shared<std::atomic<double>>(0.0)),
      m_hop(std::make_shared<gst::ThreadHop>(this)) {}

MediaPipeline::~MediaPipeline() {
    // Closed first, so work posted by streaming threads during teardown never reaches this object.
    m_hop->close();
    if (!m_pipeline)
        return;
    // Going to NULL ends every streaming thread before the sync handler they call is removed.
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    if (GstBus* bus = gst_element_get_bus(m_pipeline)) {
        // Clearing the handler runs its destroy notifier, which deletes the BusContext.
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
    }
    // Drops the reference that gst_object_ref_sink took in start().
    gst_object_unref(m_pipeline);
}

// Called synchronously on whichever thread posted the message. Only atomic stores happen here;
// anything touching the owner goes through the hop.
void MediaPipeline::handleBusMessage(BusContext& context, GstMessage* message) {
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ELEMENT: {
        const GstStructure* structure = gst_message_get_structure(message);
        if (structure && gst_structure_has_name(structure, "level")) {
            if (auto level = levelOf(structure))
                context.level->store(*level);
        }
        break;
    }
    case GST_MESSAGE_LATENCY:
        // Recalculating latency from a streaming thread can deadlock the pipeline, so it is done
        // on the owner's thread, and only while the pipeline still exists.
        context.hop->post([owner = context.owner] {
            if (owner->m_pipeline)
                gst_bin_recalculate_latency(GST_BIN(owner->m_pipeline));
        });
        break;
    case GST_MESSAGE_ERROR: {
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        const QString text = gst::takeError(error);
        qCWarning(lcVoiceMedia).noquote()
            << "error from" << GST_OBJECT_NAME(GST_MESSAGE_SRC(message)) << text << (debug ? debug : "");
        g_free(debug);
        GstElement* source =
            GST_IS_ELEMENT(GST_MESSAGE_SRC(message)) ? GST_ELEMENT(GST_MESSAGE_SRC(message)) : nullptr;
        // The extra reference keeps the failing element alive until the posted onError has
        // compared its ancestry.
        gst::Ref<GstElement> kept = gst::Ref<GstElement>::share(source);
        context.hop->post([owner = context.owner, kept, text] { owner->onError(kept.get(), text); });
        break;
    }
    case GST_MESSAGE_WARNING: {
        GError* error = nullptr;
        gst_message_parse_warning(message, &error, nullptr);
        qCInfo(lcVoiceMedia).noquote()
            << "warning from" << GST_OBJECT_NAME(GST_MESSAGE_SRC(message)) << gst::takeError(error);
        break;
    }
    default:
        break;
    }
}

void MediaPipeline::start() {
    gst::ensureStarted();
    m_pipeline = gst_pipeline_new("voice");
    // Sinks the floating reference, so m_pipeline owns the pipeline until the destructor.
    gst_object_ref_sink(m_pipeline);
    GstBus* bus = gst_element_get_bus(m_pipeline);
    gst_bus_set_sync_handler(
        bus,
        [](GstBus*, GstMessage* message, gpointer data) {
            handleBusMessage(*static_cast<BusContext*>(data), message);
            // Every message is handled here and dropped, so nothing builds up on the bus waiting
            // to be popped.
            return GST_BUS_DROP;
        },
        new BusContext{m_hop, m_level, this}, [](gpointer data) { delete static_cast<BusContext*>(data); });
    gst_object_unref(bus);

    buildMicrophone();
    // On failure the pipeline is kept, and the destructor still takes it to NULL and frees it.
    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        throw Error(QStringLiteral("The microphone could not be opened."));
}

void MediaPipeline::buildMicrophone() {
    const QString failure = QStringLiteral("The microphone could not be opened.");
    m_microphone = gst::binFromDescription(m_config.microphone, failure);
    // The error handler recognises microphone failures by this bin's ancestry.
    gst_object_set_name(GST_OBJECT(m_microphone), "microphone");
    gst::setDevice(m_microphone, m_config.microphoneDevice);
    gst_bin_add(GST_BIN(m_pipeline), m_microphone);

    GstElement* convert = gst::make("audioconvert");
    GstElement* resample = gst::make("audioresample");
    GstElement* format = capsFilter("audio/x-raw,rate=48000,channels=1");
    m_gate = gst::make("volume", "gate");
    // Applies any setMicrophoneEnabled call made before start().
    g_object_set(m_gate, "mute", !m_microphoneEnabled, nullptr);
    GstElement* level = gst::make("level", "speaking");
    // The meter sits after the gate and measures what is sent, so a muted microphone reads as
    // silence.
    g_object_set(level, "interval", levelIntervalNs, "post-messages", TRUE, nullptr);
    GstElement* split = gst::make("tee", "microphone-split");
    GstElement* toEncoder = gst::make("queue");
    GstElement* encoder = gst::make("opusenc");
    // Kilobits to bits per second: 32 becomes 32000.
    g_object_set(encoder, "bitrate", m_config.audioBitrateKbps * 1000, "inband-fec", TRUE, nullptr);
    gst_util_set_object_arg(G_OBJECT(encoder), "frame-size", "10");
    gst_util_set_object_arg(G_OBJECT(encoder), "audio-type", "voice");
    m_audioTee = gst::make("tee", "audio-send");
    // Without this, a tee with no connection attached yet would return not-linked and stop the
    // microphone chain.
    g_object_set(m_audioTee, "allow-not-linked", TRUE, nullptr);
    gst_bin_add_many(GST_BIN(m_pipeline), convert, resample, format, m_gate, level, split, toEncoder, encoder,
                     m_audioTee, nullptr);
    // Linked on its own, since its pads come from the description and a refusal gets the
    // microphone's message.
    if (!gst_element_link(m_microphone, convert))
        throw Error(failure);
    linkChain({convert, resample, format, m_gate, level, split, toEncoder, encoder, m_audioTee});

    if (m_config.microphoneMonitor) {
        // The monitor branches off before the encoder. Its own queue gives it a separate thread,
        // so a slow monitor does not stall sending.
        GstElement* toMonitor = gst::make("queue");
        GstElement* monitorConvert = gst::make("audioconvert");
        GstElement* monitor = gst::make("appsink", "microphone-monitor");
        // Not synced to the clock, so samples reach the monitor as soon as they arrive.
        g_object_set(monitor, "sync", FALSE, nullptr);
        // An empty participant id marks the chunks as the local microphone's.
        gst::deliverAudio(monitor, m_hop, QString(), m_config.microphoneMonitor);
        gst_bin_add_many(GST_BIN(m_pipeline), toMonitor, monitorConvert, monitor, nullptr);
        linkChain({split, toMonitor, monitorConvert, monitor});
    }
}

void MediaPipeline::setMicrophoneEnabled(bool enabled) {
    m_microphoneEnabled = enabled;
    if (m_gate)
        g_object_set(m_gate, "mute", !enabled, nullptr);
    // Resets the reading at once, instead of waiting for the gated silence to show up in a report.
    if (!enabled)
        m_level->store(0.0);
}

void MediaPipeline::startScreen() {
    // Calling it again while sharing does nothing.
    if (m_screen)
        return;
    if (m_config.screen.isEmpty())
        throw Error(QStringLiteral("This computer offers no screen to share."));
    const QString failure = QStringLiteral("The screen could not be captured.");
    // The capture and the encoder in one bin; the tee stands beside it in the pipeline, so the
    // connections link to it directly.
    GstElement* bin = gst_bin_new("screen");
    GstElement* source = gst::binFromDescription(m_config.screen, failure);
    GstElement* convert = gst::make("videoconvert");
    GstElement* scale = gst::make("videoscale");
    GstElement* rate = gst::make("videorate");
    // For example, a 1920 by 1080 limit at 15 fps allows widths from 16 to 1920 and heights from
    // 16 to 1080 at exactly 15 frames a second.
    const QByteArray caps = QStringLiteral("video/x-raw,format=I420,width=[16,%1],height=[16,%2],"
                                           "pixel-aspect-ratio=1/1,framerate=%3/1")
                                .arg(m_config.screenMaxWidth)
                                .arg(m_config.screenMaxHeight)
                                .arg(m_config.screenFramerate)
                                .toUtf8();
    GstElement* format = capsFilter(caps.constData());
    // When the encoder falls more than 200 ms behind, old frames are dropped so the capture never
    // waits.
    GstElement* toEncoder = leakyQueue(200 * GST_MSECOND);
    GstElement* encoder = gst::make("vp8enc");
    // keyframe-max-dist of four times the frame rate (60 at 15 fps) forces a key frame at least
    // every four seconds. lag-in-frames 0 sends each frame without waiting for later ones.
    g_object_set(encoder, "deadline", G_GINT64_CONSTANT(1), "cpu-used", 8, "target-bitrate",
                 m_config.screenBitrateKbps * 1000, "keyframe-max-dist", 4 * m_config.screenFramerate,
                 "lag-in-frames", 0, "threads", 2, nullptr);
    gst_util_set_object_arg(G_OBJECT(encoder), "end-usage", "cbr");
    GstElement* tee = gst::make("tee", "screen-send");
    g_object_set(tee, "allow-not-linked", TRUE, nullptr);
    gst_bin_add_many(GST_BIN(bin), source, convert, scale, rate, format, toEncoder, encoder, nullptr);
    GstPad* encoded = gst_element_get_static_pad(encoder, "src");
    // Exposes the encoder's output as the bin's "src" pad, so the bin links to the tee as one
    // element.
    gst_element_add_pad(bin, gst_ghost_pad_new("src", encoded));
    gst_object_unref(encoded);
    gst_bin_add_many(GST_BIN(m_pipeline), bin, tee, nullptr);
    // Set before linking, so stopScreen() can tear down a half-built branch if linking fails.
    m_screen = bin;
    m_screenTee = tee;
    try {
        linkChain({source, convert, scale, rate, format, toEncoder, encoder});
        linkChain({bin, tee});
    } catch (const Error& error) {
        qCWarning(lcVoiceMedia).noquote() << error.message();
        stopScreen();
        throw Error(failure);
    }
    // The branch plays before anything is linked to it, so no connection waits on it.
    gst_element_sync_state_with_parent(tee);
    if (gst_element_set_state(bin, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        stopScreen();
        throw Error(failure);
    }
    // Connections attached before the share was started get their tee pads now.
    for (auto& [video, teePad] : m_videoInputs)
        linkScreenTo(video);
}

void MediaPipeline::linkScreenTo(GstPad* video) {
    // Each connection gets its own request pad on the screen tee.
    GstPad* teePad = gst_element_request_pad_simple(m_screenTee, "src_%u");
    if (gst_pad_link(teePad, video) != GST_PAD_LINK_OK) {
        qCWarning(lcVoiceMedia) << "the screen could not reach a connection";
        gst_element_release_request_pad(m_screenTee, teePad);
        gst_object_unref(teePad);
        return;
    }
    m_videoInputs[video] = teePad;
    // A connection that joins a running share needs a key frame to start from.
    gst_pad_push_event(video, gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM,
                                                   gst_structure_new("GstForceKeyUnit", "all-headers",
                                                                     G_TYPE_BOOLEAN, TRUE, nullptr)));
}

void MediaPipeline::stopScreen() {
    if (!m_screen)
        return;
    // Stopping the capture first ends the branch's streaming, so the tee's pads can go at once.
    gst_element_set_state(m_screen, GST_STATE_NULL);
    gst_element_set_state(m_screenTee, GST_STATE_NULL);
    for (auto& [video, teePad] : m_videoInputs) {
        if (!teePad)
            continue;
        gst_pad_unlink(teePad, video);
        gst_element_release_request_pad(m_screenTee, teePad);
        gst_object_unref(teePad);
        // The entry stays with a null pad, so a later startScreen() feeds this connection again.
        teePad = nullptr;
    }
    // Removing drops the pipeline's references to the bin and the tee.
    gst_bin_remove_many(GST_BIN(m_pipeline), m_screen, m_screenTee, nullptr);
    m_screen = nullptr;
    m_screenTee = nullptr;
}

void MediaPipeline::attach(GstPad* audio, GstPad* video) {
    GstPad* teePad = gst_element_request_pad_simple(m_audioTee, "src_%u");
    if (gst_pad_link(teePad, audio) != GST_PAD_LINK_OK) {
        gst_element_release_request_pad(m_audioTee, teePad);
        gst_object_unref(teePad);
        throw Error(QStringLiteral("Voice could not send the microphone to a connection."));
    }
    m_audioInputs[audio] = teePad;
    // Recorded unfed, so the next startScreen() links it even if no screen is shared now.
    m_videoInputs[video] = nullptr;
    if (m_screen)
        linkScreenTo(video);
}

void MediaPipeline::detach(GstPad* audio, GstPad* video) {
    if (auto it = m_audioInputs.find(audio); it != m_audioInputs.end()) {
        // Blocks for up to two seconds per pad until nothing is flowing into the connection.
        gst::releaseTeePad(m_audioTee, it->second);
        // Drops the reference returned when the pad was requested.
        gst_object_unref(it->second);
        m_audioInputs.erase(it);
    }
    if (auto it = m_videoInputs.find(video); it != m_videoInputs.end()) {
        if (it->second) {
            gst::releaseTeePad(m_screenTee, it->second);
            gst_object_unref(it->second);
        }
        m_videoInputs.erase(it);
    }
}

void MediaPipeline::onError(GstElement* source, const QString& message) {
    // Errors from objects that are not elements carry no source and are ignored.
    if (!source)
        return;
    if (m_microphone && gst_object_has_as_ancestor(GST_OBJECT(source), GST_OBJECT(m_microphone))) {
        emit microphoneFailed(message);
    } else if (m_screen && gst_object_has_as_ancestor(GST_OBJECT(source), GST_OBJECT(m_screen))) {
        // The branch is torn down before the signal, so receivers already see screenRunning() as
        // false. Errors from elements in neither branch are only logged.
        stopScreen();
        emit screenEnded(message);
    }
}

} // namespace tavrel
