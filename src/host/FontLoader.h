#pragma once

#include <QStringList>

namespace tavrel {

// Registers the fonts compiled into the program (the body face Outfit and the display face
// Fraunces) and makes Outfit the default face. Returns the families registered.
QStringList loadBundledFonts();

} // namespace tavrel
