#pragma once

// For the start-up benchmark: when TAVREL_STARTUP_PROBE is set, prints to standard error the
// wall-clock time at which the first frame showing the first screen reached the window:
// "tavrelchat: sign-in drawn at <nanoseconds since the epoch>" for the sign-in screen, and
// "tavrelchat: main layout drawn at …" for the main layout with a server's channels listed; then
// "tavrelchat: processor time <ms> ms", what the program had spent of the processor by then.

#include <QObject>

#include <atomic>

class QQuickWindow;

namespace tavrel {

// With the probe requested, prints "tavrelchat: <phase> at <nanoseconds since the epoch>" to standard
// error, so the benchmark can show where start-up time goes.
void markStartupPhase(const char* phase);

class StartupProbe : public QObject {
    Q_OBJECT
public:
    static bool requested();

    explicit StartupProbe(QQuickWindow& window, QObject* parent = nullptr);

private:
    QQuickWindow& m_window;
    // Set during synchronisation, while the item tree stands still, read when the frame is shown:
    // the phase the frame completes, or nothing.
    std::atomic<const char*> m_syncedPhase{nullptr};
    std::atomic<bool> m_reported{false};
};

} // namespace tavrel
