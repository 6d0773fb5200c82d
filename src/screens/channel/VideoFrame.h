#pragma once

// Draws the frames a media player decodes, fitted into the item and centred. It paints the frames
// itself, so video shows with every scene graph renderer, the software one included.

#include <QImage>
#include <QQuickPaintedItem>
#include <QVideoFrame>
#include <QtQml/qqmlregistration.h>

class QVideoSink;

namespace tavrel {

class VideoFrame : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE(<QVideoSink>)
    Q_PROPERTY(QVideoSink* videoSink READ videoSink CONSTANT)
    Q_PROPERTY(bool hasFrame READ hasFrame NOTIFY hasFrameChanged)
    Q_PROPERTY(QSize frameSize READ frameSize NOTIFY hasFrameChanged)
public:
    explicit VideoFrame(QQuickItem* parent = nullptr);

    QVideoSink* videoSink() const { return m_sink; }
    bool hasFrame() const { return m_frame.isValid(); }
    QSize frameSize() const { return m_frame.isValid() ? m_frame.size() : QSize(); }
    void paint(QPainter* painter) override;

signals:
    void hasFrameChanged();

private:
    void takeFrame(const QVideoFrame& frame);

    QVideoSink* m_sink;
    // The newest frame, and the picture made from it at the first paint after it came.
    QVideoFrame m_frame;
    QImage m_picture;
    bool m_pictureMade = false;
};

} // namespace tavrel
