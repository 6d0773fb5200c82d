/*
 * Fills the Theme singleton's colour cache from a palette table of CSS hex texts, and derives the
 * density-dependent message sizes from rem. setChoice parses each row for the chosen appearance
 * into m_colors and emits paletteChanged once. setDensity only records the name, because the three
 * message sizes are computed on each read.
 */
#include "Theme.h"

#include "QmlSingleton.h"

#include <QFontDatabase>

namespace tavrel {

namespace {

// A dark entry of nullptr falls back to base, so "dark" differs from "default" only where a dark
// value is given.
struct TokenColors {
    const char* light;
    const char* base; // the "default" appearance
    const char* dark; // nullptr keeps the "default" value
};

// Indexed by Theme::Token.
constexpr std::array<TokenColors, static_cast<size_t>(Theme::Token::Count)> kPalette{{
    {"#fff", "#152e29", "#0c0f0e"},          // background
    {"#152e29", "#f3eee6", nullptr},         // foreground
    {"#fff", "#1c3b34", "#161a18"},          // card
    {"#152e29", "#f3eee6", "#f3eee6"},       // card-foreground
    {"#fffdf9", "#1b3832", "#161a18"},       // popover
    {"#152e29", "#f3eee6", nullptr},         // popover-foreground
    {"#8e5616", "#c9842a", nullptr},         // primary
    {"#fff8f0", "#1a1208", nullptr},         // primary-foreground
    {"#f3efe8", "#234038", "#1c211f"},       // secondary
    {"#152e29", "#f3eee6", "#f3eee6"},       // secondary-foreground
    {"#f3efe8", "#1c3b34", "#161a18"},       // muted
    {"#5c726a", "#a8c4b8", "#b7c0bb"},       // muted-foreground
    {"#f6e7d4", "#2a4a42", "#242a27"},       // accent
    {"#152e29", "#f3eee6", "#f3eee6"},       // accent-foreground
    {"#8c2f2a", "#a33b34", nullptr},         // destructive
    {"#fff8f6", "#fff6f4", nullptr},         // destructive-foreground
    {"#e4ddd2", "#f3eee61f", "#f3eee61a"},   // border
    {"#d9d1c5", "#f3eee629", "#f3eee629"},   // input
    {"#b77120", "#e2a85c", nullptr},         // ring
    {"#efeae2", "#0c1e1a", "#070908"},       // rail
    {"#f7f4ef", "#102621", "#101412"},       // sidebar
    {"#fff", "#152e29", "#0c0f0e"},          // chat
    {"#b77120", "#b77120", nullptr},         // amber
    {"#8e5616", "#e2a85c", nullptr},         // link
    {"#152e291f", "#00000059", "#0000008c"}, // shadow (0 18px 50px)
}};

// Returns -1 for anything that is not a hexadecimal digit, and parseCssColor then gives an invalid
// colour.
int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

} // namespace

// m_choice and m_density start empty, so both calls differ from the stored value and run, and the
// colour cache is filled before any getter reads it.
Theme::Theme(QObject* parent) : QObject(parent) {
    setChoice(QStringLiteral("default"));
    setDensity(QStringLiteral("normal"));
}

Theme* Theme::create(QQmlEngine* qml, QJSEngine* js) {
    return QmlSingleton<Theme>::create(qml, js);
}

QColor Theme::parseCssColor(const QString& text) {
    if (!text.startsWith(QLatin1Char('#')))
        return {};
    QList<int> digits;
    for (qsizetype i = 1; i < text.size(); ++i) {
        const int digit = hexDigit(text.at(i));
        if (digit < 0)
            return {};
        digits.append(digit);
    }
    // Each short digit is doubled: 'f' times 17 is 255, so "#fff" is white.
    if (digits.size() == 3)
        return QColor(digits[0] * 17, digits[1] * 17, digits[2] * 17);
    if (digits.size() != 6 && digits.size() != 8)
        return {};
    // Two digits make a byte: "#f3eee61f" gives red 243, green 238, blue 230 and alpha 31; six
    // digits leave alpha at 255.
    const auto byte = [&](int index) { return digits[index * 2] * 16 + digits[index * 2 + 1]; };
    return QColor(byte(0), byte(1), byte(2), digits.size() == 8 ? byte(3) : 255);
}

QColor Theme::tokenColor(const QString& choice, Token token) {
    const TokenColors& colors = kPalette[static_cast<size_t>(token)];
    // Any choice other than "light" or "dark", including "default", reads the base column.
    if (choice == QLatin1String("light"))
        return parseCssColor(QLatin1String(colors.light));
    if (choice == QLatin1String("dark") && colors.dark)
        return parseCssColor(QLatin1String(colors.dark));
    return parseCssColor(QLatin1String(colors.base));
}

void Theme::setChoice(const QString& choice) {
    if (choice == m_choice)
        return;
    m_choice = choice;
    for (size_t i = 0; i < m_colors.size(); ++i)
        m_colors[i] = tokenColor(choice, static_cast<Token>(i));
    emit paletteChanged();
}

void Theme::setDensity(const QString& density) {
    if (density == m_density)
        return;
    m_density = density;
    emit densityChanged();
}

// Foreground at 28 percent opacity, about 71 of 255, so it follows the appearance.
QColor Theme::scrollBar() const {
    QColor color = foreground();
    color.setAlphaF(0.28f);
    return color;
}

QString Theme::monoFont() const {
    return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
}

// At rem 16: compact 0.8, large 7.2, any other density 3.2 pixels.
qreal Theme::messageRowPadding() const {
    if (m_density == QLatin1String("compact"))
        return 0.05 * rem();
    if (m_density == QLatin1String("large"))
        return 0.45 * rem();
    return 0.2 * rem();
}

// At rem 16: 14, 18 and otherwise 15 pixels.
qreal Theme::messageTextSize() const {
    if (m_density == QLatin1String("compact"))
        return 0.875 * rem();
    if (m_density == QLatin1String("large"))
        return 1.125 * rem();
    return 0.9375 * rem();
}

// At rem 16: 20, 27.2 and otherwise 24 pixels.
qreal Theme::messageLineHeight() const {
    if (m_density == QLatin1String("compact"))
        return 1.25 * rem();
    if (m_density == QLatin1String("large"))
        return 1.7 * rem();
    return 1.5 * rem();
}

} // namespace tavrel
