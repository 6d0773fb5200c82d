/*
 * Paints a stroked SVG path as a Quick item. Each setter stores its value, calls changed to drop
 * the cached renderer and schedule a repaint, then emits its notify signal. paint builds the
 * renderer from document only when none is held, so one SVG parse serves every repaint until a
 * property changes.
 */
#include "PathIcon.h"

#include <QPainter>
#include <QSvgRenderer>

namespace tavrel {

PathIcon::PathIcon(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

PathIcon::~PathIcon() = default;

void PathIcon::setPath(const QString& path) {
    // An equal value returns early, so the cached renderer is kept and no repaint is queued.
    if (path == m_path)
        return;
    m_path = path;
    changed();
    emit pathChanged();
}

void PathIcon::setColor(const QColor& color) {
    if (color == m_color)
        return;
    m_color = color;
    changed();
    emit colorChanged();
}

void PathIcon::setStrokeWidth(qreal width) {
    if (qFuzzyCompare(width, m_strokeWidth))
        return;
    m_strokeWidth = width;
    changed();
    emit strokeWidthChanged();
}

void PathIcon::changed() {
    // Dropping the renderer makes the next paint rebuild it from the current path, colour and
    // width.
    m_renderer.reset();
    update();
}

QByteArray PathIcon::document(const QString& path, const QColor& color, qreal strokeWidth) {
    // The path data is the program's own (the icon table); it is still escaped for an attribute.
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\">"
                          "<path d=\"%1\" fill=\"none\" stroke=\"%2\" stroke-opacity=\"%3\" "
                          "stroke-width=\"%4\" stroke-linecap=\"round\" stroke-linejoin=\"round\"/></svg>")
        .arg(path.toHtmlEscaped(), color.name(QColor::HexRgb), QString::number(color.alphaF()),
             QString::number(strokeWidth))
        .toUtf8();
}

void PathIcon::paint(QPainter* painter) {
    // An empty path or a zero-sized item paints nothing and builds no renderer.
    if (m_path.isEmpty() || width() <= 0 || height() <= 0)
        return;
    if (!m_renderer)
        m_renderer = std::make_unique<QSvgRenderer>(document(m_path, m_color, m_strokeWidth));
    painter->setRenderHint(QPainter::Antialiasing);
    // The 24 by 24 viewBox is scaled to fill the item's whole rectangle.
    m_renderer->render(painter, QRectF(0, 0, width(), height()));
}

} // namespace tavrel
