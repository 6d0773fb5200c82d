#include "VideoFrame.h"

#include <QPainter>
#include <QVideoFrame>
#include <QVideoSink>

namespace tavrel {

VideoFrame::VideoFrame(QQuickItem* parent) : QQuickPaintedItem(parent), m_sink(new QVideoSink(this)) {
    connect(m_sink, &QVideoSink::videoFrameChanged, this, &VideoFrame::takeFrame);
}

// The media player's streaming thread waits for this call, and gives up on the whole video with a
// stream error when it takes longer than its short limit. Turning a frame into a picture can take
// that long (on an X11 display it first sets up a graphics context to convert with), so the frame
// is only kept here and turned into a picture when it is painted.
void VideoFrame::takeFrame(const QVideoFrame& frame) {
    const bool had = hasFrame();
    const QSize before = frameSize();
    m_frame = frame.isValid() ? frame : QVideoFrame();
    m_picture = QImage();
    m_pictureMade = false;
    if (had != hasFrame() || before != frameSize())
        emit hasFrameChanged();
    update();
}

void VideoFrame::paint(QPainter* painter) {
    if (!m_pictureMade) {
        m_pictureMade = true;
        if (m_frame.isValid())
            m_picture = m_frame.toImage();
    }
    if (m_picture.isNull())
        return;
    const QSizeF fitted = QSizeF(m_picture.size()).scaled(size(), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, m_picture);
}

} // namespace tavrel
