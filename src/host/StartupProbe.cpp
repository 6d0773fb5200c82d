#include "StartupProbe.h"

#include <QQuickItem>
#include <QQuickWindow>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace tavrel {

namespace {

// The visual tree, not the object tree: items a Loader creates are not its QObject children.
QQuickItem* shownItemNamed(QQuickItem* root, const QString& name) {
    QList<QQuickItem*> pending{root};
    while (!pending.isEmpty()) {
        QQuickItem* item = pending.takeFirst();
        if (!item->isVisible())
            continue;
        if (item->objectName() == name)
            return item;
        pending.append(item->childItems());
    }
    return nullptr;
}

// The first screen a frame shows completely, if any: the sign-in screen, or the main layout with
// the open server's channels in its list.
const char* firstScreenShown(QQuickItem* root) {
    if (shownItemNamed(root, QStringLiteral("authScreen")))
        return "sign-in drawn";
    if (QQuickItem* channels = shownItemNamed(root, QStringLiteral("channelList"));
        channels && channels->property("count").toInt() > 0)
        return "main layout drawn";
    return nullptr;
}

} // namespace

void markStartupPhase(const char* phase) {
    if (!StartupProbe::requested())
        return;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    std::fprintf(stderr, "tavrelchat: %s at %lld\n", phase, ns);
    std::fflush(stderr);
}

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
            m_syncedPhase = firstScreenShown(m_window.contentItem());
        },
        Qt::DirectConnection);
    connect(
        &m_window, &QQuickWindow::frameSwapped, this,
        [this] {
            const char* phase = m_syncedPhase;
            if (!phase || m_reported.exchange(true))
                return;
            markStartupPhase(phase);
            // The processor time spent so far, all threads: a figure a busy machine inflates less.
            std::fprintf(stderr, "tavrelchat: processor time %.0f ms\n",
                         1000.0 * double(std::clock()) / CLOCKS_PER_SEC);
            std::fflush(stderr);
        },
        Qt::DirectConnection);
}

} // namespace tavrel
