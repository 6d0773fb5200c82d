/*
 * Registers each .woff font in the program's resource folder and collects the family names they
 * add, without repeats. It then makes Outfit at 16 pixels the application's default font. A font
 * that fails to load is logged and skipped, so the returned list can be short or empty.
 */
#include "FontLoader.h"

#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLoggingCategory>

namespace tavrel {

namespace {
Q_LOGGING_CATEGORY(lcFonts, "tavrel.fonts")
} // namespace

QStringList loadBundledFonts() {
    QStringList families;
    const QDir directory(QStringLiteral(":/assets/fonts"));
    // Files are taken in name order, so the returned families come in the same order on every
    // start.
    for (const QString& file : directory.entryList({QStringLiteral("*.woff")}, QDir::Files, QDir::Name)) {
        const int id = QFontDatabase::addApplicationFont(directory.filePath(file));
        if (id < 0) {
            qCWarning(lcFonts) << "cannot load font" << file;
            continue;
        }
        for (const QString& family : QFontDatabase::applicationFontFamilies(id)) {
            if (!families.contains(family))
                families.append(family);
        }
    }
    // Text falls back to the platform's sans-serif face where Outfit has no glyph.
    QFont font(QStringList{QStringLiteral("Outfit"), QStringLiteral("sans-serif")});
    font.setPixelSize(16);
    font.setStyleHint(QFont::SansSerif);
    QGuiApplication::setFont(font);
    return families;
}

} // namespace tavrel
