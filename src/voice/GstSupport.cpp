/*
 * Shared GStreamer plumbing for the voice code. ensureStarted initialises GStreamer once and
 * checks that every element voice needs is installed. The builders make elements and bins, or
 * throw Error. visitElements walks a bin recursively for setDevice and setProcessingDeadline.
 * ThreadHop posts closures to one receiver's thread until it is closed: deliverAudio uses one to
 * turn appsink samples into AudioChunks on that thread. releaseTeePad waits on an idle probe
 * before releasing a tee pad.
 */
#include "GstSupport.h"

#include <gst/base/gstbasesink.h>

#include "Error.h"

#include <QCoreApplication>
#include <QDebug>
#include <QStringList>

namespace tavrel::gst {

void ensureStarted() {
    static std::once_flag started;
    // Static and filled once, so every later call throws the same error again, not just the first
    // call.
    static QStringList missing;
    std::call_once(started, [] {
        gst_init(nullptr, nullptr);
        for (const char* factory :
             {"webrtcbin",    "nicesrc",       "opusenc",      "opusdec",    "rtpopuspay",
              "rtpopusdepay", "vp8enc",        "vp8dec",       "rtpvp8pay",  "rtpvp8depay",
              "level",        "volume",        "tee",          "queue",      "appsink",
              "audioconvert", "audioresample", "videoconvert", "videoscale", "videorate"}) {
            GstElementFactory* found = gst_element_factory_find(factory);
            if (!found)
                missing.append(QString::fromLatin1(factory));
            else
                gst_object_unref(found);
        }
    });
    if (!missing.isEmpty())
        throw Error(QStringLiteral("Voice needs GStreamer elements that are not installed: %1.")
                        .arg(missing.join(QStringLiteral(", "))));
}

void ThreadHop::post(std::function<void()> work) {
    // Holding the same mutex as close() means that once close() returns, no post is still inside
    // invokeMethod with the old receiver.
    std::lock_guard lock(m_mutex);
    if (m_receiver)
        QMetaObject::invokeMethod(m_receiver, std::move(work), Qt::QueuedConnection);
}

void ThreadHop::close() {
    std::lock_guard lock(m_mutex);
    m_receiver = nullptr;
}

void freeHopData(gpointer data, GClosure*) {
    // The unused GClosure parameter lets this serve as a GClosureNotify for signal connections, as
    // well as a plain destroy notifier.
    delete static_cast<SharedHop*>(data);
}

QString takeError(GError* error) {
    if (!error)
        return {};
    const QString message = QString::fromUtf8(error->message);
    g_error_free(error);
    return message;
}

GstElement* make(const char* factory, const char* name) {
    GstElement* element = gst_element_factory_make(factory, name);
    if (!element)
        throw Error(QStringLiteral("The GStreamer element %1 is not installed.").arg(QLatin1String(factory)));
    return element;
}

GstElement* binFromDescription(const QString& description, const QString& failure) {
    GError* error = nullptr;
    // TRUE ghosts the description's unlinked pads, so the bin links like a single element. An
    // error can come back even with a bin, so it is always taken and freed.
    GstElement* bin = gst_parse_bin_from_description(description.toUtf8().constData(), TRUE, &error);
    const QString detail = takeError(error);
    if (!bin) {
        qWarning().noquote() << "voice:" << failure << detail;
        throw Error(failure);
    }
    return bin;
}

// Calls `visit` for `element` and, when it is a bin, every element inside it, until `visit` says
// it is done.
void visitElements(GstElement* element, const std::function<bool(GstElement*)>& visit) {
    // A lone element is visited once, and its answer does not matter.
    if (!GST_IS_BIN(element)) {
        visit(element);
        return;
    }
    // Recurses into nested bins, but yields only the children, not the bin passed in.
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(element));
    GValue item = G_VALUE_INIT;
    bool done = false;
    while (!done) {
        switch (gst_iterator_next(it, &item)) {
        case GST_ITERATOR_OK:
            done = visit(GST_ELEMENT(g_value_get_object(&item)));
            // Resetting drops the reference the iterator added for this item.
            g_value_reset(&item);
            break;
        case GST_ITERATOR_RESYNC:
            // The bin changed during the walk; the iterator starts over, so some elements may be
            // visited twice.
            gst_iterator_resync(it);
            break;
        default:
            // GST_ITERATOR_DONE and GST_ITERATOR_ERROR both end the walk.
            done = true;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(it);
}

bool hasProperty(GstElement* element, const char* name) {
    return g_object_class_find_property(G_OBJECT_GET_CLASS(element), name) != nullptr;
}

void setDevice(GstElement* bin, const QString& device) {
    if (device.isEmpty())
        return;
    const QByteArray value = device.toUtf8();
    visitElements(bin, [&](GstElement* element) {
        // Returning false keeps walking; the first element with the property takes the device and
        // stops the walk.
        if (!hasProperty(element, "device"))
            return false;
        g_object_set(element, "device", value.constData(), nullptr);
        return true;
    });
}

void setProcessingDeadline(GstElement* bin, guint64 deadlineNs) {
    visitElements(bin, [&](GstElement* element) {
        if (GST_IS_BASE_SINK(element) && hasProperty(element, "processing-deadline"))
            g_object_set(element, "processing-deadline", deadlineNs, nullptr);
        // Always false, so every sink in the bin is reached.
        return false;
    });
}

} // namespace tavrel::gst

#include <gst/app/gstappsink.h>

#include <chrono>
#include <condition_variable>

namespace tavrel::gst {

namespace {

struct AudioDelivery {
    SharedHop hop;
    QString participantId;
    std::function<void(const AudioChunk&)> monitor;
};

// Runs on the appsink's streaming thread, so the chunk is built here and handed to the hop; the
// monitor is never called on this thread.
GstFlowReturn onAudioSample(GstAppSink* sink, gpointer data) {
    auto* delivery = static_cast<AudioDelivery*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_EOS;
    AudioChunk chunk;
    chunk.participantId = delivery->participantId;
    // A monotonic timestamp, in nanoseconds, of when the sample arrived.
    chunk.receivedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    // If the buffer cannot be mapped, the chunk is still posted, with no samples.
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        const auto* samples = reinterpret_cast<const float*>(map.data);
        // The caps set in deliverAudio guarantee 32-bit floats. For example, 1920 bytes gives 480
        // samples, which is 10 ms at 48 kHz mono.
        chunk.samples = QVector<float>(samples, samples + map.size / sizeof(float));
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    // The monitor is copied into the closure, so the posted work does not read `delivery`, which
    // goes with the appsink.
    auto monitor = delivery->monitor;
    delivery->hop->post([monitor, chunk = std::move(chunk)] { monitor(chunk); });
    return GST_FLOW_OK;
}

} // namespace

void deliverAudio(GstElement* appsink, const SharedHop& hop, const QString& participantId,
                  std::function<void(const AudioChunk&)> monitor) {
    // These caps are what lets onAudioSample read the mapped bytes directly as floats.
    GstCaps* caps = gst_caps_from_string("audio/x-raw,format=F32LE,rate=48000,channels=1,layout=interleaved");
    // At most 50 buffers wait in the sink; beyond that the oldest is dropped rather than blocking
    // the stream.
    g_object_set(appsink, "caps", caps, "max-buffers", 50u, "drop", TRUE, nullptr);
    gst_caps_unref(caps);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &onAudioSample;
    // The AudioDelivery is owned by the appsink and deleted by the notifier when the callbacks are
    // replaced or the sink is finalised.
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks,
                               new AudioDelivery{hop, participantId, std::move(monitor)},
                               [](gpointer data) { delete static_cast<AudioDelivery*>(data); });
}

void releaseTeePad(GstElement* tee, GstPad* teePad) {
    struct Unlinked {
        std::mutex mutex;
        std::condition_variable done;
        bool unlinked = false;
    };
    // Shared, so the probe can still write to the state after a timeout has returned from this
    // function.
    auto state = std::make_shared<Unlinked>();
    gst_pad_add_probe(
        teePad, GST_PAD_PROBE_TYPE_IDLE,
        [](GstPad* pad, GstPadProbeInfo*, gpointer data) {
            if (GstPad* peer = gst_pad_get_peer(pad)) {
                gst_pad_unlink(pad, peer);
                gst_object_unref(peer);
            }
            auto& unlinked = **static_cast<std::shared_ptr<Unlinked>*>(data);
            {
                std::lock_guard lock(unlinked.mutex);
                unlinked.unlinked = true;
            }
            unlinked.done.notify_all();
            // Removing the probe runs the notifier below, which frees the heap copy of the shared
            // pointer.
            return GST_PAD_PROBE_REMOVE;
        },
        new std::shared_ptr<Unlinked>(state),
        [](gpointer data) { delete static_cast<std::shared_ptr<Unlinked>*>(data); });
    std::unique_lock lock(state->mutex);
    // Waits at most two seconds; after that the pad is released even if it never went idle.
    if (!state->done.wait_for(lock, std::chrono::seconds(2), [&] { return state->unlinked; }))
        qWarning() << "voice: a send branch did not come idle; released all the same";
    lock.unlock();
    // The caller's own reference to teePad is untouched; detach drops it afterwards.
    gst_element_release_request_pad(tee, teePad);
}

} // namespace tavrel::gst
