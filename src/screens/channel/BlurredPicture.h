#pragma once

// A picture drawn blurred, for spoilers: decoded small off the interface thread, blurred with three
// box passes (close to a Gaussian blur of the given radius), and painted to cover the item. It is
// painted, not shaded, so every scene graph renderer draws it.

#include <QImage>
#include <QQuickPaintedItem>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace tavrel {

class BlurredPicture : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY sourceChanged)
    // "loading", "ready" or "error".
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(QSize pictureSize READ pictureSize NOTIFY statusChanged)
public:
    explicit BlurredPicture(QQuickItem* parent = nullptr);

    QUrl source() const { return m_source; }
    void setSource(const QUrl& source);
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    QString status() const { return m_status; }
    QSize pictureSize() const { return m_pictureSize; }
    void paint(QPainter* painter) override;

    // The blurred picture of a file, at most `bound` large; a null image when it cannot be read.
    static QImage blurredFile(const QString& path, QSize bound, qreal radius, QSize* originalSize = nullptr);

signals:
    void sourceChanged();
    void statusChanged();

private:
    void load();

    QUrl m_source;
    qreal m_radius = 18;
    QString m_status = QStringLiteral("loading");
    QSize m_pictureSize;
    QImage m_blurred;
    quint64 m_generation = 0;
};

} // namespace tavrel
