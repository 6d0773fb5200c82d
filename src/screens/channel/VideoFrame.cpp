#include "VideoFrame.h"

#include <QPainter>
#include <QVideoFrame>
#include <QVideoSink>

namespace tavrel {

VideoFrame::VideoFrame(QQuickItem* parent) : QQuickPaintedItem(parent), m_sink(new QVideoSink(this)) {
    connect(m_sink, &QVideoSink::videoFrameChanged, this, &VideoFrame::takeFrame);
}

void VideoFrame::takeFrame(const QVideoFrame& frame) {
    const bool had = hasFrame();
    const QSize before = m_frame.size();
    m_frame = frame.isValid() ? frame.toImage() : QImage();
    if (had != hasFrame() || before != m_frame.size())
        emit hasFrameChanged();
    update();
}

void VideoFrame::paint(QPainter* painter) {
    if (m_frame.isNull())
        return;
    const QSizeF fitted = QSizeF(m_frame.size()).scaled(size(), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, m_frame);
}

} // namespace tavrel
