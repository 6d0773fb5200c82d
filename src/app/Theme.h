/*
 * Declares the QML Theme singleton, whose properties fall into three groups: palette colours that
 * notify on paletteChanged, fixed colours, fonts and scales that are CONSTANT, and message-row
 * sizes that notify on densityChanged. Palette getters read a cache indexed by Token, which
 * setChoice refills. The other getters compute their value or return a fixed number on each call.
 * An appearance change therefore reaches every bound colour through one signal.
 */
#pragma once

// The design tokens the views draw with: the palette of the current appearance, the fixed colours,
// the type, spacing, radius and density scales. Views take every colour and size from here, so an
// appearance change repaints the whole window at once.

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <array>

// Forward declarations are enough here, since create only passes the engine pointers through.
class QJSEngine;
class QQmlEngine;

namespace tavrel {

// QML's "Theme" singleton: the tokens of the program's ThemeSettings.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString choice READ choice NOTIFY paletteChanged)
    Q_PROPERTY(bool dark READ dark NOTIFY paletteChanged)
    Q_PROPERTY(QString density READ density NOTIFY densityChanged)

    Q_PROPERTY(QColor background READ background NOTIFY paletteChanged)
    Q_PROPERTY(QColor foreground READ foreground NOTIFY paletteChanged)
    Q_PROPERTY(QColor card READ card NOTIFY paletteChanged)
    Q_PROPERTY(QColor cardForeground READ cardForeground NOTIFY paletteChanged)
    Q_PROPERTY(QColor popover READ popover NOTIFY paletteChanged)
    Q_PROPERTY(QColor popoverForeground READ popoverForeground NOTIFY paletteChanged)
    Q_PROPERTY(QColor primary READ primary NOTIFY paletteChanged)
    Q_PROPERTY(QColor primaryForeground READ primaryForeground NOTIFY paletteChanged)
    Q_PROPERTY(QColor secondary READ secondary NOTIFY paletteChanged)
    Q_PROPERTY(QColor secondaryForeground READ secondaryForeground NOTIFY paletteChanged)
    Q_PROPERTY(QColor muted READ muted NOTIFY paletteChanged)
    Q_PROPERTY(QColor mutedForeground READ mutedForeground NOTIFY paletteChanged)
    Q_PROPERTY(QColor accent READ accent NOTIFY paletteChanged)
    Q_PROPERTY(QColor accentForeground READ accentForeground NOTIFY paletteChanged)
    Q_PROPERTY(QColor destructive READ destructive NOTIFY paletteChanged)
    Q_PROPERTY(QColor destructiveForeground READ destructiveForeground NOTIFY paletteChanged)
    Q_PROPERTY(QColor border READ border NOTIFY paletteChanged)
    Q_PROPERTY(QColor input READ input NOTIFY paletteChanged)
    Q_PROPERTY(QColor ring READ ring NOTIFY paletteChanged)
    Q_PROPERTY(QColor rail READ rail NOTIFY paletteChanged)
    Q_PROPERTY(QColor sidebar READ sidebar NOTIFY paletteChanged)
    Q_PROPERTY(QColor chat READ chat NOTIFY paletteChanged)
    Q_PROPERTY(QColor amber READ amber NOTIFY paletteChanged)
    Q_PROPERTY(QColor link READ link NOTIFY paletteChanged)
    Q_PROPERTY(QColor shadowColor READ shadowColor NOTIFY paletteChanged)
    Q_PROPERTY(QColor scrollBar READ scrollBar NOTIFY paletteChanged)
    Q_PROPERTY(QColor overlay READ overlay CONSTANT)
    Q_PROPERTY(QColor drawerShade READ drawerShade CONSTANT)

    // Colours that stay the same in every appearance.
    Q_PROPERTY(QColor tileText READ tileText CONSTANT)
    Q_PROPERTY(QColor openServerRing READ openServerRing CONSTANT)
    Q_PROPERTY(QColor ownerBadge READ ownerBadge CONSTANT)
    Q_PROPERTY(QColor speakingRing READ speakingRing CONSTANT)

    // Fonts.
    Q_PROPERTY(QString bodyFont READ bodyFont CONSTANT)
    Q_PROPERTY(QString displayFont READ displayFont CONSTANT)
    Q_PROPERTY(QString monoFont READ monoFont CONSTANT)

    // Scales, in logical pixels (1 rem = 16).
    Q_PROPERTY(qreal rem READ rem CONSTANT)
    Q_PROPERTY(qreal spacing READ spacing CONSTANT)
    Q_PROPERTY(qreal textXs READ textXs CONSTANT)
    Q_PROPERTY(qreal lineXs READ lineXs CONSTANT)
    Q_PROPERTY(qreal textSm READ textSm CONSTANT)
    Q_PROPERTY(qreal lineSm READ lineSm CONSTANT)
    Q_PROPERTY(qreal textBase READ textBase CONSTANT)
    Q_PROPERTY(qreal lineBase READ lineBase CONSTANT)
    Q_PROPERTY(qreal textXl READ textXl CONSTANT)
    Q_PROPERTY(qreal lineXl READ lineXl CONSTANT)
    Q_PROPERTY(qreal text2xl READ text2xl CONSTANT)
    Q_PROPERTY(qreal line2xl READ line2xl CONSTANT)
    Q_PROPERTY(qreal text3xl READ text3xl CONSTANT)
    Q_PROPERTY(qreal line3xl READ line3xl CONSTANT)
    Q_PROPERTY(int weightNormal READ weightNormal CONSTANT)
    Q_PROPERTY(int weightMedium READ weightMedium CONSTANT)
    Q_PROPERTY(int weightSemibold READ weightSemibold CONSTANT)
    Q_PROPERTY(int weightBold READ weightBold CONSTANT)
    Q_PROPERTY(qreal radiusSm READ radiusSm CONSTANT)
    Q_PROPERTY(qreal radiusMd READ radiusMd CONSTANT)
    Q_PROPERTY(qreal radiusLg READ radiusLg CONSTANT)
    Q_PROPERTY(qreal radiusXl READ radiusXl CONSTANT)
    Q_PROPERTY(qreal shadowOffsetY READ shadowOffsetY CONSTANT)
    Q_PROPERTY(qreal shadowBlur READ shadowBlur CONSTANT)
    Q_PROPERTY(qreal focusRingWidth READ focusRingWidth CONSTANT)
    Q_PROPERTY(int transitionMs READ transitionMs CONSTANT)
    // cubic-bezier(.4, 0, .2, 1) as a QML bezier spline (control points, then the end point).
    Q_PROPERTY(QVariantList transitionCurve READ transitionCurve CONSTANT)

    // Density scale of message rows.
    Q_PROPERTY(qreal messageRowPadding READ messageRowPadding NOTIFY densityChanged)
    Q_PROPERTY(qreal messageTextSize READ messageTextSize NOTIFY densityChanged)
    Q_PROPERTY(qreal messageLineHeight READ messageLineHeight NOTIFY densityChanged)

public:
    // The enumerator order is the row order of kPalette and of m_colors, so a new token needs its
    // palette row inserted at the same place.
    enum class Token {
        Background,
        Foreground,
        Card,
        CardForeground,
        Popover,
        PopoverForeground,
        Primary,
        PrimaryForeground,
        Secondary,
        SecondaryForeground,
        Muted,
        MutedForeground,
        Accent,
        AccentForeground,
        Destructive,
        DestructiveForeground,
        Border,
        Input,
        Ring,
        Rail,
        Sidebar,
        Chat,
        Amber,
        Link,
        Shadow,
        // Count is not a colour; it sizes the palette table and the colour cache.
        Count
    };
    // Registers the token names with the meta-object system.
    Q_ENUM(Token)

    // No default argument: QML would construct a default-constructible singleton itself.
    explicit Theme(QObject* parent);

    // The tokens handed over with QmlSingleton<Theme>::provide.
    static Theme* create(QQmlEngine* qml, QJSEngine* js);

    // The palette of an appearance ("default", "dark" or "light"); another value reads as "default".
    static QColor tokenColor(const QString& choice, Token token);
    // "#rgb", "#rrggbb" and "#rrggbbaa" as stylesheets write them; an invalid colour otherwise.
    static QColor parseCssColor(const QString& text);

    // Refills every cached colour and emits paletteChanged only when the name differs. An unknown
    // name still fills the base colours and is kept as the choice.
    void setChoice(const QString& choice);
    // Only the name is kept, and the message sizes read it on each call, so any name besides
    // "compact" and "large" behaves as normal.
    void setDensity(const QString& density);

    QString choice() const { return m_choice; }
    // True for every choice except "light", including "default" and unknown names, so the default
    // appearance counts as dark.
    bool dark() const { return m_choice != QLatin1String("light"); }
    QString density() const { return m_density; }
    // Reads the cache filled by setChoice; token must be below Count.
    QColor color(Token token) const { return m_colors[static_cast<size_t>(token)]; }

    QColor background() const { return color(Token::Background); }
    QColor foreground() const { return color(Token::Foreground); }
    QColor card() const { return color(Token::Card); }
    QColor cardForeground() const { return color(Token::CardForeground); }
    QColor popover() const { return color(Token::Popover); }
    QColor popoverForeground() const { return color(Token::PopoverForeground); }
    QColor primary() const { return color(Token::Primary); }
    QColor primaryForeground() const { return color(Token::PrimaryForeground); }
    QColor secondary() const { return color(Token::Secondary); }
    QColor secondaryForeground() const { return color(Token::SecondaryForeground); }
    QColor muted() const { return color(Token::Muted); }
    QColor mutedForeground() const { return color(Token::MutedForeground); }
    QColor accent() const { return color(Token::Accent); }
    QColor accentForeground() const { return color(Token::AccentForeground); }
    QColor destructive() const { return color(Token::Destructive); }
    QColor destructiveForeground() const { return color(Token::DestructiveForeground); }
    QColor border() const { return color(Token::Border); }
    QColor input() const { return color(Token::Input); }
    QColor ring() const { return color(Token::Ring); }
    QColor rail() const { return color(Token::Rail); }
    QColor sidebar() const { return color(Token::Sidebar); }
    QColor chat() const { return color(Token::Chat); }
    QColor amber() const { return color(Token::Amber); }
    QColor link() const { return color(Token::Link); }
    // The shadow token holds only the colour; its offset and blur are shadowOffsetY and
    // shadowBlur.
    QColor shadowColor() const { return color(Token::Shadow); }
    // Derived from foreground on each read rather than cached, yet it notifies with the palette.
    QColor scrollBar() const;
    // Black at 140 of 255, about 55 percent, in every appearance.
    QColor overlay() const { return QColor(0, 0, 0, 140); }
    // Under a drawer on a narrow window: black at 50 percent.
    QColor drawerShade() const { return QColor(0, 0, 0, 128); }

    // The same value as the default appearance's foreground, #f3eee6.
    QColor tileText() const { return QColor(0xf3, 0xee, 0xe6); }
    // Matches the default appearance's primary, #c9842a.
    QColor openServerRing() const { return QColor(0xc9, 0x84, 0x2a); }
    // Matches amber and the light ring, #b77120.
    QColor ownerBadge() const { return QColor(0xb7, 0x71, 0x20); }
    // oklch(76.5% .177 163.223) in sRGB.
    QColor speakingRing() const { return QColor(0x00, 0xd4, 0x92); }

    // These are family names only; the fonts must be available to the engine for them to take
    // effect.
    QString bodyFont() const { return QStringLiteral("Outfit"); }
    QString displayFont() const { return QStringLiteral("Fraunces"); }
    // Asks the platform for its fixed-pitch system font on each read.
    QString monoFont() const;

    // The base unit that the message sizes multiply; the other scales are plain pixel numbers, not
    // derived from it.
    qreal rem() const { return 16; }
    // A quarter rem.
    qreal spacing() const { return 4; }
    // Each text size pairs with the line height after it: 12 on 16, 14 on 20, 16 on 24, 24 on 32,
    // 30 on 36 and 36 on 40.
    qreal textXs() const { return 12; }
    qreal lineXs() const { return 16; }
    qreal textSm() const { return 14; }
    qreal lineSm() const { return 20; }
    qreal textBase() const { return 16; }
    qreal lineBase() const { return 24; }
    qreal textXl() const { return 24; }
    qreal lineXl() const { return 32; }
    qreal text2xl() const { return 30; }
    qreal line2xl() const { return 36; }
    qreal text3xl() const { return 36; }
    qreal line3xl() const { return 40; }
    // Weights on the CSS numeric scale from 100 to 900.
    int weightNormal() const { return 400; }
    int weightMedium() const { return 500; }
    int weightSemibold() const { return 600; }
    int weightBold() const { return 700; }
    // Corner radii of 6, 8, 12 and 16 pixels; the last one equals rem.
    qreal radiusSm() const { return 6; }
    qreal radiusMd() const { return 8; }
    qreal radiusLg() const { return 12; }
    qreal radiusXl() const { return 16; }
    // With shadowBlur, these are the "0 18px 50px" of the shadow token.
    qreal shadowOffsetY() const { return 18; }
    qreal shadowBlur() const { return 50; }
    qreal focusRingWidth() const { return 2; }
    // The duration that goes with transitionCurve.
    int transitionMs() const { return 150; }
    // First control point (0.4, 0), second (0.2, 1), end (1, 1).
    QVariantList transitionCurve() const { return {0.4, 0.0, 0.2, 1.0, 1.0, 1.0}; }

    // Recomputed from m_density on each read, which is why these notify on densityChanged instead
    // of being constant.
    qreal messageRowPadding() const;
    qreal messageTextSize() const;
    qreal messageLineHeight() const;

signals:
    // Emitted by setChoice once per real change; every palette property, choice and dark share it.
    void paletteChanged();
    // Emitted by setDensity only when the name changes.
    void densityChanged();

private:
    // Empty until the constructor's first setChoice.
    QString m_choice;
    // Empty until the constructor's setDensity.
    QString m_density;
    // Parsed colours, one per token, so palette getters never parse text.
    std::array<QColor, static_cast<size_t>(Token::Count)> m_colors;
};

} // namespace tavrel
