/*
 * Decides, before any window exists, whether Qt Quick draws with its software renderer. A backend
 * set through Qt's own variables is left alone, and TAVREL_RENDERER forces the choice. Otherwise a
 * check for a graphics processor decides.
 */
#include "RendererChoice.h"

#include <QDir>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace tavrel {

namespace {

bool hasGraphicsProcessor() {
#if defined(Q_OS_LINUX)
    if (qEnvironmentVariable("LIBGL_ALWAYS_SOFTWARE") == QLatin1String("1") ||
        qEnvironmentVariable("LIBGL_ALWAYS_SOFTWARE") == QLatin1String("true")) {
        return false;
    }
    // Render nodes are device files, not regular files, so QDir::System is needed to list them.
    return !QDir(QStringLiteral("/dev/dri")).entryList({QStringLiteral("renderD*")}, QDir::System).isEmpty();
#else
    // Elsewhere the platform's own fallback (such as WARP on Windows) is good enough.
    return true;
#endif
}

} // namespace

void chooseRenderer() {
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND"))
        return;
    const QString forced = qEnvironmentVariable("TAVREL_RENDERER");
    // An unset or unknown TAVREL_RENDERER value falls back to the hardware check.
    const bool software =
        forced == QLatin1String("software") || (forced != QLatin1String("gpu") && !hasGraphicsProcessor());
    if (software)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

} // namespace tavrel
