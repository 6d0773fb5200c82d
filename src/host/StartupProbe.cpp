#include "StartupProbe.h"

#include <QQuickItem>
#include <QQuickWindow>

#include <chrono>
#include <cstdio>

namespace tavrel {

bool StartupProbe::requested() {
    return qEnvironmentVariableIsSet("TAVREL_STARTUP_PROBE");
}

StartupProbe::StartupProbe(QQuickWindow& window, QObject* parent) : QObject(parent), m_window(window) {
    // Both signals come from the render thread; during synchronisation the GUI thread is blocked,
    // so the item tree can be looked at safely there.
    connect(
        &m_window, &QQuickWindow::afterSynchronizing, this,
        [this] {
            if (m_reported)
                return;
            const auto* screen = m_window.contentItem()->findChild<QQuickItem*>(QStringLiteral("authScreen"));
            m_signInSynced = screen && screen->isVisible();
        },
        Qt::DirectConnection);
    connect(
        &m_window, &QQuickWindow::frameSwapped, this,
        [this] {
            if (!m_signInSynced || m_reported.exchange(true))
                return;
            const auto now = std::chrono::system_clock::now().time_since_epoch();
            const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
            std::fprintf(stderr, "tavrelchat: sign-in drawn at %lld\n", ns);
            std::fflush(stderr);
        },
        Qt::DirectConnection);
}

} // namespace tavrel
