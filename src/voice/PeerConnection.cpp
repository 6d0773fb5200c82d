// libnice's header brings in GIO, whose structs have members named like Qt's keywords: it comes first.
#include <nice/agent.h>

#include "GstSupport.h"

#include "PeerConnection.h"

#include "Error.h"
#include "MediaPipeline.h"

#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsink.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

#include <QCoreApplication>
#include <QLoggingCategory>

#include <atomic>
#include <coroutine>

Q_LOGGING_CATEGORY(lcPeer, "tavrel.voice.peer")

namespace tavrel {

namespace {

// Both payload numbers must match the `payload=` fields in audioCodec() and videoCodec() below,
// because the payloaders are set to them and webrtcbin matches send pads by these caps.
constexpr int audioPayload = 96;
constexpr int videoPayload = 97;
// Bounds how many remote candidates addRemoteCandidate keeps before a remote description is known;
// the 65th and later are refused with false.
constexpr int maxWaitingCandidates = 64;
// What a participant's audio sinks allow for decoding before a frame is due; it adds to the delay.
constexpr guint64 sinkDeadlineNs = 5 * GST_MSECOND;

// Opus at 48 kHz in two channels on payload 96. requestSendPad uses this both as the pad's caps
// and as the transceiver's codec preference.
const char* audioCodec() {
    return "application/x-rtp,media=audio,encoding-name=OPUS,payload=96,clock-rate=48000,"
           "encoding-params=(string)2";
}

// VP8 on the 90 kHz video clock, with PLI feedback negotiated; the receiving side's depayloader
// relies on this to request keyframes.
const char* videoCodec() {
    return "application/x-rtp,media=video,encoding-name=VP8,payload=97,clock-rate=90000,"
           "rtcp-fb-nack-pli=(boolean)true";
}

// What a webrtcbin promise gave: the SDP text of a created description, or the failure.
struct CallOutcome {
    QString sdp;
    QString error;
    // Set when the promise ended without a reply, or when it was freed unanswered; check() reports
    // this before any error.
    bool closed = false;

    // Throws what the action failed with, if it failed.
    void check() const {
        if (closed)
            throw ConnectionClosed();
        if (!error.isEmpty())
            throw Error(error);
    }
};

// Awaits one webrtcbin action that answers through a GstPromise. The promise may be answered on
// any thread; the coroutine always resumes on the UI thread, exactly once, with an error when the
// promise was dropped unanswered (its connection closed).
class WebrtcCall {
public:
    using Start = std::function<void(GstPromise*)>;

    // `field` names the description in the reply ("offer", "answer"), or is null.
    WebrtcCall(Start start, const char* field)
        : m_start(std::move(start)), m_state(std::make_shared<State>()) {
        // Only the pointer is kept. Callers pass string literals, which outlive any promise.
        m_state->field = field;
    }

    // The action never completes before suspending, because it is started only in await_suspend,
    // after the handle is stored.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        // The handle must be stored before m_start runs, since the reply can arrive on another
        // thread, or even synchronously inside m_start.
        m_state->handle = handle;
        GstPromise* promise =
            gst_promise_new_with_change_func(&onChange, new std::shared_ptr<State>(m_state), &onFree);
        m_start(promise);
        // From here on only webrtcbin's references keep the promise alive. If it drops them
        // without replying, onFree reports the call as closed.
        gst_promise_unref(promise);
    }
    // Reached only after resume() has run on the UI thread, so the outcome is complete and no
    // callback still writes it.
    CallOutcome await_resume() { return m_state->outcome; }

private:
    struct State {
        std::coroutine_handle<> handle;
        std::atomic<bool> resumed{false};
        const char* field = nullptr;
        CallOutcome outcome;
    };

    static void resume(const std::shared_ptr<State>& state) {
        // onChange and onFree can both try to resume; the exchange lets only the first one
        // through, so the coroutine resumes exactly once.
        if (state->resumed.exchange(true))
            return;
        // A queued call to the application object runs the resume from the UI event loop, even
        // when the promise is answered synchronously inside await_suspend. The lambda's copy of
        // the pointer keeps State alive until then.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [state] { state->handle.resume(); }, Qt::QueuedConnection);
    }

    static void onChange(GstPromise* promise, gpointer data) {
        const auto& state = *static_cast<std::shared_ptr<State>*>(data);
        // In the change callback the promise is no longer pending, so the wait returns at once.
        // Any result other than a reply (interrupted, expired) counts as a closed connection.
        if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
            state->outcome.closed = true;
            resume(state);
            return;
        }
        // The reply may be null for actions that answer with nothing. With no error and no field,
        // the outcome stays empty, meaning success.
        const GstStructure* reply = gst_promise_get_reply(promise);
        GError* error = nullptr;
        if (reply && gst_structure_has_field(reply, "error"))
            gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
        // An error in the reply wins over any description it also carries.
        if (error) {
            state->outcome.error = gst::takeError(error);
        } else if (state->field) {
            GstWebRTCSessionDescription* description = nullptr;
            if (reply)
                gst_structure_get(reply, state->field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description,
                                  nullptr);
            if (description) {
                gchar* text = gst_sdp_message_as_text(description->sdp);
                state->outcome.sdp = QString::fromUtf8(text);
                g_free(text);
                gst_webrtc_session_description_free(description);
            } else {
                // A reply without the named description is treated as a failure, so createOffer
                // never returns empty SDP text as success.
                state->outcome.error =
                    QStringLiteral("The voice connection made no %1.").arg(QString::fromLatin1(state->field));
            }
        }
        resume(state);
    }

    // Runs when the promise's last reference goes. If onChange never resumed the coroutine, the
    // promise was dropped unanswered, so the call is marked closed before the heap pointer is
    // deleted.
    static void onFree(gpointer data) {
        auto* state = static_cast<std::shared_ptr<State>*>(data);
        if (!(*state)->resumed) {
            (*state)->outcome.closed = true;
            resume(*state);
        }
        delete state;
    }

    Start m_start;
    std::shared_ptr<State> m_state;
};

// Runs one webrtcbin action and gives the SDP text it created (empty for actions that create none).
// Fails with ConnectionClosed when the connection closed meanwhile, else with the action's error.
QCoro::Task<QString> perform(std::shared_ptr<bool> closed, WebrtcCall::Start start, const char* field) {
    WebrtcCall call(std::move(start), field);
    // `call` lives in this coroutine frame, so its State stays alive across the suspension
    // together with the promise's own copy.
    const CallOutcome outcome = co_await call;
    // Checked before the outcome: a connection closed while waiting fails with ConnectionClosed
    // even if webrtcbin replied successfully.
    if (*closed)
        throw ConnectionClosed();
    outcome.check();
    co_return outcome.sdp;
}

// Any type other than "offer" becomes ANSWER. The new description takes ownership of `sdp`, and
// the caller frees the result.
GstWebRTCSessionDescription* toGst(const SessionDescription& description) {
    GstSDPMessage* sdp = nullptr;
    gst_sdp_message_new_from_text(description.sdp.toUtf8().constData(), &sdp);
    const auto type =
        description.type == QLatin1String("offer") ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER;
    return gst_webrtc_session_description_new(type, sdp);
}

QString iceStateText(GstWebRTCICEConnectionState state) {
    switch (state) {
    case GST_WEBRTC_ICE_CONNECTION_STATE_NEW:
        return QStringLiteral("new");
    case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING:
        return QStringLiteral("checking");
    case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED:
        return QStringLiteral("connected");
    case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED:
        return QStringLiteral("completed");
    case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED:
        return QStringLiteral("failed");
    case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED:
        return QStringLiteral("disconnected");
    case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED:
        return QStringLiteral("closed");
    }
    // Reached only for values outside the listed enumerators, which are reported as "new".
    return QStringLiteral("new");
}

// The queue is limited only by time, to 200 ms. Leaking downstream drops the oldest data once it
// is full, so one slow connection sheds media rather than stalling the shared stream upstream.
GstElement* leakyQueue() {
    GstElement* queue = gst::make("queue");
    g_object_set(queue, "max-size-buffers", 0u, "max-size-bytes", 0u, "max-size-time",
                 guint64(200 * GST_MSECOND), nullptr);
    gst_util_set_object_arg(G_OBJECT(queue), "leaky", "downstream");
    return queue;
}

// Requests a send pad of the given codec and makes its transceiver send and receive that codec.
GstPad* requestSendPad(GstElement* webrtc, const char* codec) {
    // The request template is looked up on webrtcbin's class. The caps passed to the request fix
    // which codec the new pad carries.
    GstPadTemplate* templ = gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(webrtc), "sink_%u");
    GstCaps* caps = gst_caps_from_string(codec);
    GstPad* pad = gst_element_request_pad(webrtc, templ, nullptr, caps);
    if (pad) {
        GstWebRTCRTPTransceiver* transceiver = nullptr;
        g_object_get(pad, "transceiver", &transceiver, nullptr);
        if (transceiver) {
            // Setting the codec preference and send-receive direction on the transceiver puts the
            // codec into the first offer in both directions, before any media flows.
            g_object_set(transceiver, "codec-preferences", caps, "direction",
                         GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, nullptr);
            gst_object_unref(transceiver);
        }
    }
    // The caps are released before the throw, so a failed request leaks nothing.
    gst_caps_unref(caps);
    if (!pad)
        throw Error(QStringLiteral("Voice could not set up a connection."));
    return pad;
}

// Every element is added before any is synced, then each takes the running bin's state. Callers
// link the elements afterwards.
void addAndPlay(GstElement* bin, std::initializer_list<GstElement*> elements) {
    for (GstElement* element : elements)
        gst_bin_add(GST_BIN(bin), element);
    for (GstElement* element : elements)
        gst_element_sync_state_with_parent(element);
}

} // namespace

// What the streaming threads need to play the participant's media; shared with the signal handlers.
struct PeerConnection::Receiving {
    // Posts work to the UI thread. Teardown closes it, after which posted callbacks no longer
    // reach the connection.
    gst::SharedHop hop;
    // Run through the hop, so only while the connection exists.
    std::function<void(unsigned mline, const QString& line)> onCandidate;
    std::function<void(const QString& state)> onIceState;
    std::function<void(const QImage& frame)> onFrame;
    // Copies of the connection's settings, so streaming threads never read the PeerConnection
    // itself.
    QString participantId;
    QString speaker;
    QString speakerDevice;
    std::function<void(const AudioChunk&)> monitor;
    // Not owned: the connection holds and releases the bin.
    GstElement* bin = nullptr;

    // Guards deafened, hasAudio, hasVideo and volumes, which the UI thread and streaming threads
    // both touch.
    std::mutex mutex;
    bool deafened = false;
    bool hasAudio = false;
    bool hasVideo = false;
    // One volume element per playing audio branch, so setDeafened can mute each of them.
    QList<GstElement*> volumes;
    // True from when a frame is posted to the UI thread until it is handled there.
    std::atomic<bool> framePending{false};
    // g_get_monotonic_time() when the latest audio packet arrived; 0 before the first.
    std::atomic<gint64> lastAudioUs{0};
};

namespace {

GstFlowReturn onScreenSample(GstAppSink* sink, gpointer data) {
    // `data` is the heap shared pointer the appsink callbacks own, freed by their destroy notify.
    auto& receiving = **static_cast<std::shared_ptr<PeerConnection::Receiving>*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    // A null sample means the sink is stopping, so EOS is returned.
    if (!sample)
        return GST_FLOW_EOS;
    // The viewer shows the latest picture: while one waits for the UI thread, newer ones are dropped.
    if (receiving.framePending.exchange(true)) {
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }
    GstVideoInfo info;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    QImage frame;
    // If the caps cannot be read or the buffer cannot be mapped, the frame stays null. It is still
    // posted so that framePending gets cleared.
    if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) && buffer &&
        gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        // The stride comes from the caps, so padded rows are read correctly. copy() is needed
        // because the QImage wraps mapped memory that is unmapped just below.
        frame = QImage(map.data, GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info),
                       GST_VIDEO_INFO_PLANE_STRIDE(&info, 0), QImage::Format_RGB32)
                    .copy();
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    // A second copy of the pointer keeps Receiving alive until the posted lambda has run on the UI
    // thread.
    auto keep = *static_cast<std::shared_ptr<PeerConnection::Receiving>*>(data);
    receiving.hop->post([keep, frame] {
        // Cleared before delivering, so the next decoded sample may be posted while this frame is
        // shown.
        keep->framePending.store(false);
        if (!frame.isNull())
            keep->onFrame(frame);
    });
    return GST_FLOW_OK;
}

GstPadProbeReturn onAudioPacket(GstPad*, GstPadProbeInfo*, gpointer data) {
    // Runs on the streaming thread for every buffer or buffer list reaching the depayloader;
    // msSinceAudio reads the time stamped here.
    static_cast<PeerConnection::Receiving*>(data)->lastAudioUs.store(g_get_monotonic_time());
    return GST_PAD_PROBE_OK;
}

// Plays one remote Opus stream. It goes depay, decode, convert, resample, volume, then a tee: one
// branch to its own speaker and, when a monitor is configured, another to an appsink. Each tee
// branch starts with a queue, so one sink cannot stall the other.
void receiveAudio(PeerConnection::Receiving& receiving, GstPad* pad) {
    GstElement* depay = gst::make("rtpopusdepay");
    GstElement* decode = gst::make("opusdec");
    // In-band FEC would make the decoder wait for the next packet: 120 ms of delay on every word.
    // Concealment covers a lost packet instead.
    g_object_set(decode, "plc", TRUE, "use-inband-fec", FALSE, nullptr);
    GstElement* convert = gst::make("audioconvert");
    GstElement* resample = gst::make("audioresample");
    GstElement* volume = gst::make("volume");
    GstElement* split = gst::make("tee");
    GstElement* toSpeaker = gst::make("queue");
    GstElement* speakerConvert = gst::make("audioconvert");
    // onPadAdded catches an Error thrown here and discards the pad instead.
    GstElement* speaker =
        gst::binFromDescription(receiving.speaker, QStringLiteral("No speaker could be opened."));
    gst::setDevice(speaker, receiving.speakerDevice);
    gst::setProcessingDeadline(speaker, sinkDeadlineNs);
    {
        // The mute flag is read and the volume registered under one lock. A concurrent setDeafened
        // either runs first, and its value is read here, or runs after and finds this volume in
        // the list.
        std::lock_guard lock(receiving.mutex);
        g_object_set(volume, "mute", receiving.deafened, nullptr);
        receiving.volumes.append(volume);
    }
    GstElement* bin = receiving.bin;
    addAndPlay(bin, {depay, decode, convert, resample, volume, split, toSpeaker, speakerConvert, speaker});
    gst_element_link_many(depay, decode, convert, resample, volume, split, nullptr);
    gst_element_link_many(split, toSpeaker, speakerConvert, speaker, nullptr);
    if (receiving.monitor) {
        GstElement* toMonitor = gst::make("queue");
        GstElement* monitorConvert = gst::make("audioconvert");
        GstElement* monitor = gst::make("appsink");
        // Synchronised to the clock, so monitor chunks come at the pace the speaker plays them.
        g_object_set(monitor, "sync", TRUE, nullptr);
        gst::setProcessingDeadline(monitor, sinkDeadlineNs);
        gst::deliverAudio(monitor, receiving.hop, receiving.participantId, receiving.monitor);
        addAndPlay(bin, {toMonitor, monitorConvert, monitor});
        gst_element_link_many(split, toMonitor, monitorConvert, monitor, nullptr);
    }
    GstPad* sink = gst_element_get_static_pad(depay, "sink");
    // The elements go (set to NULL by the teardown) before the shared state does.
    gst_pad_add_probe(sink, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      &onAudioPacket, &receiving, nullptr);
    // A failed link only warns. hasAudio stays set, so any later audio pad from this participant
    // is discarded.
    if (gst_pad_link(pad, sink) != GST_PAD_LINK_OK)
        qCWarning(lcPeer) << "a participant's audio could not be played";
    gst_object_unref(sink);
}

void receiveScreen(const std::shared_ptr<PeerConnection::Receiving>& receiving, GstPad* pad) {
    GstElement* depay = gst::make("rtpvp8depay");
    // Frames are dropped until a keyframe arrives, and one is requested from the sender, so
    // decoding does not start mid-stream.
    g_object_set(depay, "request-keyframe", TRUE, "wait-for-keyframe", TRUE, nullptr);
    GstElement* decode = gst::make("vp8dec");
    GstElement* convert = gst::make("videoconvert");
    GstElement* sink = gst::make("appsink");
    GstCaps* caps = gst_caps_from_string("video/x-raw,format=BGRx");
    // BGRx matches QImage::Format_RGB32 in onScreenSample. Unsynchronised, with one buffer that
    // drops older ones, the sink always holds only the newest decoded picture.
    g_object_set(sink, "caps", caps, "sync", FALSE, "max-buffers", 1u, "drop", TRUE, nullptr);
    gst_caps_unref(caps);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &onScreenSample;
    // The appsink owns its own heap shared pointer and frees it through the lambda when the
    // callbacks are released.
    gst_app_sink_set_callbacks(
        GST_APP_SINK(sink), &callbacks, new std::shared_ptr<PeerConnection::Receiving>(receiving),
        [](gpointer data) { delete static_cast<std::shared_ptr<PeerConnection::Receiving>*>(data); });
    addAndPlay(receiving->bin, {depay, decode, convert, sink});
    gst_element_link_many(depay, decode, convert, sink, nullptr);
    GstPad* input = gst_element_get_static_pad(depay, "sink");
    if (gst_pad_link(pad, input) != GST_PAD_LINK_OK)
        qCWarning(lcPeer) << "a participant's screen could not be shown";
    gst_object_unref(input);
}

// A stream beyond the one audio and one screen a participant may send goes nowhere.
void discard(GstElement* bin, GstPad* pad) {
    GstElement* sink = gst::make("fakesink");
    // Neither syncing to the clock nor waiting for preroll, so the discarded stream never holds up
    // state changes or webrtcbin's streaming.
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    addAndPlay(bin, {sink});
    GstPad* input = gst_element_get_static_pad(sink, "sink");
    gst_pad_link(pad, input);
    gst_object_unref(input);
}

void onPadAdded(GstElement*, GstPad* pad, gpointer data) {
    // pad-added also fires for the send pads requested in build; only source pads carry received
    // media.
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    const auto& receiving = *static_cast<std::shared_ptr<PeerConnection::Receiving>*>(data);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    // A freshly added pad may not have negotiated caps yet, so its possible caps are queried
    // instead.
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure* structure =
        caps && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
    const char* media = structure ? gst_structure_get_string(structure, "media") : nullptr;
    const char* encoding = structure ? gst_structure_get_string(structure, "encoding-name") : nullptr;
    const QString kind = QString::fromLatin1(media ? media : "");
    // Upper-casing makes the match case-insensitive, so "opus" counts as OPUS.
    const QString codec = QString::fromLatin1(encoding ? encoding : "").toUpper();
    if (caps)
        gst_caps_unref(caps);

    bool audio = false;
    bool video = false;
    {
        // Deciding and claiming under one lock means that of two racing Opus pads only the first
        // plays; the second sees hasAudio and is discarded.
        std::lock_guard lock(receiving->mutex);
        audio = kind == QLatin1String("audio") && codec == QLatin1String("OPUS") && !receiving->hasAudio;
        video = kind == QLatin1String("video") && codec == QLatin1String("VP8") && !receiving->hasVideo;
        receiving->hasAudio = receiving->hasAudio || audio;
        receiving->hasVideo = receiving->hasVideo || video;
    }
    try {
        if (audio)
            receiveAudio(*receiving, pad);
        else if (video)
            receiveScreen(receiving, pad);
        else
            discard(receiving->bin, pad);
    } catch (const Error& error) {
        qCWarning(lcPeer).noquote() << "a participant's media cannot be played:" << error.message();
        discard(receiving->bin, pad);
    }
}

void onIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
    const auto& receiving = *static_cast<std::shared_ptr<PeerConnection::Receiving>*>(data);
    // Runs on a webrtcbin thread. The callback and text are copied into the posted lambda. A null
    // candidate becomes an empty line, which onLocalCandidate ignores.
    receiving->hop->post(
        [onCandidate = receiving->onCandidate, mline, line = QString::fromUtf8(candidate ? candidate : "")] {
            onCandidate(mline, line);
        });
}

void onIceStateNotify(GstElement* webrtc, GParamSpec*, gpointer data) {
    const auto& receiving = *static_cast<std::shared_ptr<PeerConnection::Receiving>*>(data);
    GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    // The state is read and converted on the notifying thread; only its text crosses to the UI
    // thread.
    g_object_get(webrtc, "ice-connection-state", &state, nullptr);
    receiving->hop->post(
        [onIceState = receiving->onIceState, text = iceStateText(state)] { onIceState(text); });
}

// Destroy notify for each signal handler: it frees the heap shared pointer given when the handler
// was connected.
void freeReceiving(gpointer data, GClosure*) {
    delete static_cast<std::shared_ptr<PeerConnection::Receiving>*>(data);
}

} // namespace

PeerConnection::PeerConnection(MediaPipeline& media, QString participantId, QObject* parent)
    : QObject(parent), m_media(media), m_participantId(std::move(participantId)),
      m_hop(std::make_shared<gst::ThreadHop>(this)) {
    // A throwing constructor skips the destructor, so the partly built state is torn down here
    // before rethrowing.
    try {
        build();
    } catch (...) {
        teardown();
        throw;
    }
}

void PeerConnection::build() {
    const VoiceMediaConfig& config = m_media.config();
    // Created first, because every signal handler and streaming branch shares it.
    m_receiving = std::make_shared<Receiving>();
    m_receiving->hop = m_hop;
    m_receiving->participantId = m_participantId;
    m_receiving->speaker = config.speaker;
    m_receiving->speakerDevice = config.speakerDevice;
    m_receiving->monitor = config.audioMonitor;
    m_receiving->onCandidate = [this](unsigned mline, const QString& line) { onLocalCandidate(mline, line); };
    m_receiving->onIceState = [this](const QString& state) { emit iceStateChanged(state); };
    m_receiving->onFrame = [this](const QImage& frame) { emit screenFrame(frame); };

    m_bin = gst_bin_new(nullptr);
    // The new bin is floating; sinking it gives m_bin its own reference. That reference survives
    // gst_bin_remove in teardown and is dropped there last.
    gst_object_ref_sink(m_bin);
    m_receiving->bin = m_bin;
    m_webrtc = gst::make("webrtcbin");
    // A negative jitter buffer setting is clamped: -20 ms becomes 0.
    g_object_set(m_webrtc, "latency", guint(std::max(0, config.jitterBufferMs)), nullptr);
    // max-bundle carries audio and video over one transport, so only one set of candidates must
    // connect.
    gst_util_set_object_arg(G_OBJECT(m_webrtc), "bundle-policy", "max-bundle");
    const QString stun = stunUri(config.stunServer);
    if (!stun.isEmpty())
        g_object_set(m_webrtc, "stun-server", stun.toUtf8().constData(), nullptr);

    GObject* ice = nullptr;
    // The ICE agent and its NiceAgent are both optional. The "agent" property is looked up before
    // reading, so an implementation without it is left as it is.
    g_object_get(m_webrtc, "ice-agent", &ice, nullptr);
    if (ice) {
        // TCP candidates are turned off, so only UDP candidates are gathered.
        g_object_set(ice, "ice-tcp", FALSE, nullptr);
        NiceAgent* agent = nullptr;
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent"))
            g_object_get(ice, "agent", &agent, nullptr);
        if (agent) {
            // Keepalives that expect an answer, so a participant who vanishes turns the state to failed.
            g_object_set(agent, "keepalive-conncheck", TRUE, "upnp", FALSE, nullptr);
            if (config.loopbackCandidates) {
                NiceAddress address;
                nice_address_init(&address);
                nice_address_set_from_string(&address, "127.0.0.1");
                nice_agent_add_local_address(agent, &address);
            }
            // Both objects came from g_object_get with a reference, released here.
            g_object_unref(agent);
        }
        g_object_unref(ice);
    }

    // Send side: each medium goes from a leaky queue to its payloader to a webrtcbin send pad
    // requested with the matching codec.
    GstElement* audioQueue = leakyQueue();
    GstElement* audioPay = gst::make("rtpopuspay");
    g_object_set(audioPay, "pt", audioPayload, nullptr);
    GstElement* videoQueue = leakyQueue();
    GstElement* videoPay = gst::make("rtpvp8pay");
    g_object_set(videoPay, "pt", videoPayload, nullptr);
    gst_util_set_object_arg(G_OBJECT(videoPay), "picture-id-mode", "15-bit");
    // webrtcbin must be in the bin before its pads are requested and linked.
    gst_bin_add_many(GST_BIN(m_bin), audioQueue, audioPay, videoQueue, videoPay, m_webrtc, nullptr);

    GstPad* audioSend = requestSendPad(m_webrtc, audioCodec());
    GstPad* videoSend = requestSendPad(m_webrtc, videoCodec());
    GstPad* audioPayOut = gst_element_get_static_pad(audioPay, "src");
    GstPad* videoPayOut = gst_element_get_static_pad(videoPay, "src");
    // The short-circuit stops at the first failed link. All pad references are dropped before the
    // throw, and the constructor's teardown removes the bin.
    const bool linked = gst_element_link(audioQueue, audioPay) && gst_element_link(videoQueue, videoPay) &&
                        gst_pad_link(audioPayOut, audioSend) == GST_PAD_LINK_OK &&
                        gst_pad_link(videoPayOut, videoSend) == GST_PAD_LINK_OK;
    gst_object_unref(audioPayOut);
    gst_object_unref(videoPayOut);
    gst_object_unref(audioSend);
    gst_object_unref(videoSend);
    if (!linked)
        throw Error(QStringLiteral("Voice could not set up a connection."));

    GstPad* audioIn = gst_element_get_static_pad(audioQueue, "sink");
    GstPad* videoIn = gst_element_get_static_pad(videoQueue, "sink");
    // Ghost pads expose the two queues' inputs as the bin's "audio" and "video" pads; these are
    // what the media pipeline attaches to and detaches from.
    m_audioInput = gst_ghost_pad_new("audio", audioIn);
    m_videoInput = gst_ghost_pad_new("video", videoIn);
    gst_object_unref(audioIn);
    gst_object_unref(videoIn);
    gst_element_add_pad(m_bin, m_audioInput);
    gst_element_add_pad(m_bin, m_videoInput);

    // Each handler gets its own heap copy of the Receiving pointer, freed by freeReceiving when
    // the handler is disconnected.
    g_signal_connect_data(m_webrtc, "pad-added", G_CALLBACK(onPadAdded),
                          new std::shared_ptr<Receiving>(m_receiving), &freeReceiving, GConnectFlags(0));
    g_signal_connect_data(m_webrtc, "on-ice-candidate", G_CALLBACK(onIceCandidate),
                          new std::shared_ptr<Receiving>(m_receiving), &freeReceiving, GConnectFlags(0));
    g_signal_connect_data(m_webrtc, "notify::ice-connection-state", G_CALLBACK(onIceStateNotify),
                          new std::shared_ptr<Receiving>(m_receiving), &freeReceiving, GConnectFlags(0));

    // The branch plays before the shared encoders feed it, so it never holds them up.
    gst_bin_add(GST_BIN(m_media.pipeline()), m_bin);
    // If the bin cannot follow the pipeline's state, this throws. The bin is already in the
    // pipeline, so teardown finds it through its parent and removes it.
    if (gst_element_sync_state_with_parent(m_bin) == FALSE)
        throw Error(QStringLiteral("Voice could not set up a connection."));
    m_media.attach(m_audioInput, m_videoInput);
}

PeerConnection::~PeerConnection() {
    teardown();
}

void PeerConnection::teardown() {
    *m_closed = true;
    m_hop->close();
    if (!m_bin)
        return;
    // The ghost pads exist only once build got that far. Detaching them first stops the shared
    // stream from feeding this branch.
    if (m_audioInput)
        m_media.detach(m_audioInput, m_videoInput);
    // webrtcbin goes first: its streaming threads end before anything around it stops.
    if (m_webrtc) {
        gst_element_set_state(m_webrtc, GST_STATE_NULL);
        // Each disconnect also frees that handler's copy of the Receiving pointer.
        g_signal_handlers_disconnect_matched(m_webrtc, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                             reinterpret_cast<gpointer>(&onPadAdded), nullptr);
        g_signal_handlers_disconnect_matched(m_webrtc, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                             reinterpret_cast<gpointer>(&onIceCandidate), nullptr);
        g_signal_handlers_disconnect_matched(m_webrtc, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                             reinterpret_cast<gpointer>(&onIceStateNotify), nullptr);
    }
    // Stops the whole branch, receiving elements included, so nothing still calls onAudioPacket or
    // posts through the hop afterwards.
    gst_element_set_state(m_bin, GST_STATE_NULL);
    // No parent means build failed before the bin went into the pipeline.
    if (GstObject* parent = gst_object_get_parent(GST_OBJECT(m_bin))) {
        gst_bin_remove(GST_BIN(parent), m_bin);
        gst_object_unref(parent);
    }
    gst_object_unref(m_bin);
    m_bin = nullptr;
    // webrtcbin belonged to the bin, so only the pointer is cleared.
    m_webrtc = nullptr;
}

// Facts stay unknown when the text cannot be parsed, has no media, or has more than maxMediaLines
// media. For example, five m-lines are refused.
PeerConnection::SdpFacts PeerConnection::factsOf(const QString& sdp) {
    SdpFacts facts;
    GstSDPMessage* message = nullptr;
    if (gst_sdp_message_new(&message) != GST_SDP_OK)
        return facts;
    const QByteArray text = sdp.toUtf8();
    const bool parsed = gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(text.constData()),
                                                     guint(text.size()), message) == GST_SDP_OK;
    const guint mediaCount = parsed ? gst_sdp_message_medias_len(message) : 0;
    if (mediaCount == 0 || mediaCount > maxMediaLines) {
        gst_sdp_message_free(message);
        return facts;
    }
    // Media-level ufrags take precedence: the first non-empty one wins, and the session-level
    // value is used only when no media line has one.
    const char* sessionUfrag = gst_sdp_message_get_attribute_val(message, "ice-ufrag");
    for (guint i = 0; i < mediaCount; ++i) {
        const GstSDPMedia* media = gst_sdp_message_get_media(message, i);
        const char* mid = gst_sdp_media_get_attribute_val(media, "mid");
        // An m-line without a mid still gets an empty entry, so list positions stay equal to
        // m-line indices for addRemoteCandidate and onLocalCandidate.
        facts.mids.append(QString::fromUtf8(mid ? mid : ""));
        const char* ufrag = gst_sdp_media_get_attribute_val(media, "ice-ufrag");
        if (facts.ufrag.isEmpty() && ufrag)
            facts.ufrag = QString::fromUtf8(ufrag);
    }
    if (facts.ufrag.isEmpty() && sessionUfrag)
        facts.ufrag = QString::fromUtf8(sessionUfrag);
    gst_sdp_message_free(message);
    // Only a username fragment makes the facts usable.
    facts.known = !facts.ufrag.isEmpty();
    return facts;
}

QCoro::Task<QString> PeerConnection::createOffer() {
    // The element is captured in the start function rather than read through `this` when the
    // promise is started.
    const gst::Ref<GstElement> webrtc = gst::Ref<GstElement>::share(m_webrtc);
    WebrtcCall::Start start = [webrtc](GstPromise* promise) {
        g_signal_emit_by_name(webrtc.get(), "create-offer", nullptr, promise);
    };
    // The flag is copied into the coroutine, so checking it after resuming does not touch a
    // connection that may be gone.
    std::shared_ptr<bool> closed = m_closed;
    co_return co_await perform(std::move(closed), std::move(start), "offer");
}

QCoro::Task<QString> PeerConnection::createAnswer() {
    const gst::Ref<GstElement> webrtc = gst::Ref<GstElement>::share(m_webrtc);
    WebrtcCall::Start start = [webrtc](GstPromise* promise) {
        g_signal_emit_by_name(webrtc.get(), "create-answer", nullptr, promise);
    };
    std::shared_ptr<bool> closed = m_closed;
    co_return co_await perform(std::move(closed), std::move(start), "answer");
}

QCoro::Task<void> PeerConnection::setLocalDescription(SessionDescription description) {
    // Recorded before the description is applied, so candidates gathered while it is set already
    // get their mid and ufrag.
    m_local = factsOf(description.sdp);
    const gst::Ref<GstElement> webrtc = gst::Ref<GstElement>::share(m_webrtc);
    GstWebRTCSessionDescription* gstDescription = toGst(description);
    WebrtcCall::Start start = [webrtc, gstDescription](GstPromise* promise) {
        g_signal_emit_by_name(webrtc.get(), "set-local-description", gstDescription, promise);
        // The start function runs exactly once, in await_suspend, so the description is freed
        // exactly once after webrtcbin has it.
        gst_webrtc_session_description_free(gstDescription);
    };
    std::shared_ptr<bool> closed = m_closed;
    co_await perform(std::move(closed), std::move(start), nullptr);
}

QCoro::Task<void> PeerConnection::setRemoteDescription(SessionDescription description) {
    const SdpFacts facts = factsOf(description.sdp);
    // An unusable description is refused before anything is applied, and the previous remote facts
    // stay in place.
    if (!facts.known)
        throw Error(QStringLiteral("That voice connection sent a description that cannot be used."));
    // Set before applying, so remoteUfrag reports it while it is being applied. Candidates
    // arriving meanwhile then go straight to webrtcbin instead of waiting.
    m_remote = facts;
    const gst::Ref<GstElement> webrtc = gst::Ref<GstElement>::share(m_webrtc);
    GstWebRTCSessionDescription* gstDescription = toGst(description);
    // Candidates that came before their description follow it, in the order they came.
    WebrtcCall::Start start = [this, webrtc, gstDescription,
                               waiting = std::exchange(m_waitingCandidates, {})](GstPromise* promise) {
        // Waiting candidates are replayed right after the description is given to webrtcbin.
        // Because m_remote.known is now true, each passes the same ufrag and m-line checks as a
        // live one.
        g_signal_emit_by_name(webrtc.get(), "set-remote-description", gstDescription, promise);
        gst_webrtc_session_description_free(gstDescription);
        for (const IceCandidate& candidate : waiting)
            addRemoteCandidate(candidate);
    };
    std::shared_ptr<bool> closed = m_closed;
    co_await perform(std::move(closed), std::move(start), nullptr);
}

bool PeerConnection::addRemoteCandidate(const IceCandidate& candidate) {
    if (!m_remote.known) {
        // While no remote description is known, candidates are queued unchecked up to 64 and
        // refused after that.
        if (m_waitingCandidates.size() >= maxWaitingCandidates)
            return false;
        m_waitingCandidates.append(candidate);
        return true;
    }
    // A candidate with no ufrag, or an empty one, is accepted; only a different non-empty ufrag
    // marks another session.
    if (candidate.usernameFragment && !candidate.usernameFragment->isEmpty() &&
        *candidate.usernameFragment != m_remote.ufrag)
        return false;
    int mline = candidate.sdpMLineIndex.value_or(-1);
    if (mline < 0 && candidate.sdpMid)
        mline = int(m_remote.mids.indexOf(*candidate.sdpMid));
    if (mline < 0 || mline >= m_remote.mids.size())
        return false;
    // True means the candidate was handed to webrtcbin, not that webrtcbin accepted it.
    g_signal_emit_by_name(m_webrtc, "add-ice-candidate", guint(mline),
                          candidate.candidate.toUtf8().constData());
    return true;
}

void PeerConnection::onLocalCandidate(unsigned mline, const QString& line) {
    // The end of gathering is not signalled.
    if (line.isEmpty())
        return;
    IceCandidate candidate;
    // The "candidate:" prefix is added when webrtcbin's line lacks it, so every emitted candidate
    // has the same form.
    candidate.candidate =
        line.startsWith(QLatin1String("candidate:")) ? line : QStringLiteral("candidate:") + line;
    candidate.sdpMLineIndex = int(mline);
    // The mid and ufrag come from the local description and are left unset when unknown or empty.
    if (int(mline) < m_local.mids.size() && !m_local.mids.at(int(mline)).isEmpty())
        candidate.sdpMid = m_local.mids.at(int(mline));
    if (!m_local.ufrag.isEmpty())
        candidate.usernameFragment = m_local.ufrag;
    emit candidateFound(candidate);
}

PeerConnection::Signaling PeerConnection::signalingState() const {
    GstWebRTCSignalingState state = GST_WEBRTC_SIGNALING_STATE_STABLE;
    g_object_get(m_webrtc, "signaling-state", &state, nullptr);
    switch (state) {
    case GST_WEBRTC_SIGNALING_STATE_STABLE:
        return Signaling::Stable;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER:
        return Signaling::HaveLocalOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_OFFER:
        return Signaling::HaveRemoteOffer;
    // Every other webrtcbin state, such as closed or the provisional-answer states, reports as
    // Other.
    default:
        return Signaling::Other;
    }
}

bool PeerConnection::hasCurrentLocalDescription() const {
    GstWebRTCSessionDescription* description = nullptr;
    // The property returns a copy that the caller must free; only whether one exists matters here.
    g_object_get(m_webrtc, "current-local-description", &description, nullptr);
    if (!description)
        return false;
    gst_webrtc_session_description_free(description);
    return true;
}

QString PeerConnection::iceState() const {
    GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    g_object_get(m_webrtc, "ice-connection-state", &state, nullptr);
    return iceStateText(state);
}

qint64 PeerConnection::msSinceAudio() const {
    const gint64 last = m_receiving->lastAudioUs.load();
    // Zero marks "no packet yet", giving -1. Otherwise whole milliseconds: stamped at 1,000,000 µs
    // and read at 1,250,500 µs gives 250.
    return last == 0 ? -1 : (g_get_monotonic_time() - last) / 1000;
}

void PeerConnection::setDeafened(bool deafened) {
    // The same lock receiveAudio takes, so a branch being built sees either the old value and gets
    // updated here, or the new value.
    std::lock_guard lock(m_receiving->mutex);
    m_receiving->deafened = deafened;
    for (GstElement* volume : m_receiving->volumes)
        g_object_set(volume, "mute", deafened, nullptr);
}

} // namespace tavrel
