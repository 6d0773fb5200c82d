#pragma once

// What the voice code shares for working with GStreamer: starting it once, owning references, and
// carrying work from GStreamer's threads back to the UI thread. Only voice sources include this.

#include <gst/gst.h>

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

namespace tavrel::gst {

// Starts GStreamer once per process. Throws Error naming the missing elements when the installed
// plugins cannot do voice.
void ensureStarted();

// An owned reference to a GstObject (element, pad, bus), released when it goes.
template <typename T> class Ref {
public:
    Ref() = default;
    // Takes over a reference the caller owns.
    static Ref adopt(T* object) {
        Ref ref;
        ref.m_object = object;
        return ref;
    }
    // Adds a reference of its own.
    static Ref share(T* object) {
        if (object)
            gst_object_ref(object);
        return adopt(object);
    }
    ~Ref() { reset(); }
    Ref(const Ref& other) : m_object(other.m_object) {
        if (m_object)
            gst_object_ref(m_object);
    }
    Ref& operator=(Ref other) {
        std::swap(m_object, other.m_object);
        return *this;
    }
    void reset() {
        if (auto* object = std::exchange(m_object, nullptr))
            gst_object_unref(object);
    }
    T* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T* m_object = nullptr;
};

// Carries work from any thread to the thread of one receiver object, until closed. Closing (on the
// receiver's thread, before the receiver goes) makes every later post a no-op; work already posted
// goes with the receiver, since Qt drops the posted events of a destroyed object.
class ThreadHop {
public:
    explicit ThreadHop(QObject* receiver) : m_receiver(receiver) {}

    void post(std::function<void()> work);
    void close();

private:
    std::mutex m_mutex;
    QObject* m_receiver;
};

// A hop shared with GStreamer callbacks: a heap copy of the shared pointer is their user data,
// freed by the destroy notifier below.
using SharedHop = std::shared_ptr<ThreadHop>;
inline gpointer hopData(const SharedHop& hop) {
    return new SharedHop(hop);
}
void freeHopData(gpointer data, GClosure* = nullptr);
inline ThreadHop& hopOf(gpointer data) {
    return **static_cast<SharedHop*>(data);
}

// The message of a GError, which it frees.
QString takeError(GError* error);

// Makes an element, or throws Error when the factory is missing.
GstElement* make(const char* factory, const char* name = nullptr);

// A bin made from a description written by the program; throws Error with `failure` when it cannot.
GstElement* binFromDescription(const QString& description, const QString& failure);

// Gives `device` to the first element in `bin` (or the bin itself) that has a "device" property.
void setDevice(GstElement* bin, const QString& device);

// How long every sink in `bin` (or the bin itself) allows the elements before it to work on a
// buffer. The whole pipeline's delay grows by it; decoding a voice frame takes well under 1 ms.
void setProcessingDeadline(GstElement* bin, guint64 deadlineNs);

} // namespace tavrel::gst

#include "VoiceMediaConfig.h"

namespace tavrel::gst {

// Makes `appsink` hand its mono float samples to `monitor` on the hop's thread, as chunks of
// `participantId`.
void deliverAudio(GstElement* appsink, const SharedHop& hop, const QString& participantId,
                  std::function<void(const AudioChunk&)> monitor);

// Unlinks a tee's request pad from whatever it feeds once no buffer is passing, then releases it.
void releaseTeePad(GstElement* tee, GstPad* teePad);

} // namespace tavrel::gst
