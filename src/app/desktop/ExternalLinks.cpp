/*
 * Decides by scheme which addresses may be handed to the default browser.
 */
#include "ExternalLinks.h"

#include <QString>

namespace tavrel {

bool isOpenableExternally(const QUrl& url) {
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QStringLiteral("http") || scheme == QStringLiteral("https"))
        return !url.host().isEmpty();
    // mailto and tel carry their recipient in the path, so an empty path is refused.
    if (scheme == QStringLiteral("mailto") || scheme == QStringLiteral("tel"))
        return !url.path().isEmpty();
    return false;
}

} // namespace tavrel
