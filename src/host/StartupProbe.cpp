#include "StartupProbe.h"

#include <QQuickItem>
#include <QQuickWindow>

#include <chrono>
#include <cstdio>

namespace tavrel {

namespace {

// The visual tree, not the object tree: items a Loader creates are not its QObject children.
bool showsItemNamed(QQuickItem* root, const QString& name) {
    QList<QQuickItem*> pending{root};
    while (!pending.isEmpty()) {
        QQuickItem* item = pending.takeFirst();
        if (!item->isVisible())
            continue;
        if (item->objectName() == name)
            return true;
        pending.append(item->childItems());
    }
    return false;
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
            m_signInSynced = showsItemNamed(m_window.contentItem(), QStringLiteral("authScreen"));
        },
        Qt::DirectConnection);
    connect(
        &m_window, &QQuickWindow::frameSwapped, this,
        [this] {
            if (!m_signInSynced || m_reported.exchange(true))
                return;
            markStartupPhase("sign-in drawn");
        },
        Qt::DirectConnection);
}

} // namespace tavrel
