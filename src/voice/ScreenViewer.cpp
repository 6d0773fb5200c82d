/*
 * Paints the screen picture the panel's engine is watching: a black rounded rectangle, then the
 * picture scaled to fit, proportions kept, centred and clipped to the corners. setPanel ties the
 * panel's frameChanged to onFrame, which republishes the picture's size and asks for a repaint;
 * paint fetches the picture afresh each time.
 */
#include "ScreenViewer.h"

#include "VoicePanelModel.h"

#include <QPainter>
#include <QPainterPath>

namespace tavrel {

ScreenViewer::ScreenViewer(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void ScreenViewer::setRadius(qreal radius) {
    if (qFuzzyCompare(radius, m_radius))
        return;
    m_radius = radius;
    emit radiusChanged();
    update();
}

void ScreenViewer::setPanel(VoicePanelModel* panel) {
    if (panel == m_panel)
        return;
    // The old panel's connection goes first, so a replaced panel no longer triggers repaints.
    disconnect(m_frames);
    m_panel = panel;
    if (m_panel)
        m_frames = connect(m_panel, &VoicePanelModel::frameChanged, this, &ScreenViewer::onFrame);
    emit panelChanged();
    // Runs once at once, so frameSize and the picture follow the new panel, or go empty for none.
    onFrame();
}

void ScreenViewer::onFrame() {
    const QSize size = m_panel && m_panel->engine() ? m_panel->engine()->watchedFrame().size() : QSize();
    if (size != m_frameSize) {
        m_frameSize = size;
        emit frameSizeChanged();
    }
    update();
}

void ScreenViewer::paint(QPainter* painter) {
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, width(), height()), m_radius, m_radius);
    painter->fillPath(shape, Qt::black);
    painter->setClipPath(shape);
    const QImage frame = m_panel && m_panel->engine() ? m_panel->engine()->watchedFrame() : QImage();
    if (frame.isNull())
        return;
    // A 1920x1080 picture in a 400x400 item becomes 400x225, drawn at (0, 87.5).
    QSizeF fitted = QSizeF(frame.size()).scaled(size(), Qt::KeepAspectRatio);
    const QRectF target((width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(),
                        fitted.height());
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, frame);
}

} // namespace tavrel
