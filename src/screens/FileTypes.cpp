/*
 * Names a file's MIME type from its content, or from its extension when the content gives only the
 * default type.
 */
#include "FileTypes.h"

#include <QMimeDatabase>

namespace tavrel {

QString fileMimeType(const QString& path) {
    const QMimeDatabase types;
    QMimeType type = types.mimeTypeForFile(path, QMimeDatabase::MatchContent);
    if (type.isDefault())
        type = types.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    return type.name();
}

} // namespace tavrel
