/*
 * Shows a local picture file blurred and scaled to cover the item. A change of source, radius,
 * width or height calls load, which stamps a new generation number and hands decoding and blurring
 * to the global thread pool. The worker calls blurredFile and posts the result back to the
 * application object's thread. There, a result whose generation is not the latest is dropped, so
 * only the last request ever lands in m_blurred. paint then scales that small image up to fill the
 * item.
 */
#include "BlurredPicture.h"

#include <QCoreApplication>
#include <QImageReader>
#include <QPainter>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <vector>

namespace tavrel {

namespace {

// Scale the picture down before blurring: the blur hides the detail anyway.
constexpr int blurScale = 4;

// This is one sliding-window average along every row, or along every column, of a premultiplied
// ARGB image. Indices outside the line are clamped, so edge pixels repeat. With radius 2 the
// window is 5 pixels, and the first output averages line[0] three times with line[1] and line[2].
// The sums divide with truncation, so each pass can darken slightly.
void boxPass(QImage& image, int radius, bool horizontal) {
    const int w = image.width();
    const int h = image.height();
    const int lines = horizontal ? h : w;
    const int length = horizontal ? w : h;
    // The line is copied first because writing results in place would overwrite pixels that later
    // windows still need.
    std::vector<QRgb> line(length);
    for (int l = 0; l < lines; ++l) {
        auto at = [&](int i) -> QRgb& {
            return reinterpret_cast<QRgb*>(image.scanLine(horizontal ? l : i))[horizontal ? i : l];
        };
        for (int i = 0; i < length; ++i)
            line[i] = at(i);
        int sum[4] = {0, 0, 0, 0};
        auto add = [&](QRgb p, int sign) {
            sum[0] += sign * qRed(p);
            sum[1] += sign * qGreen(p);
            sum[2] += sign * qBlue(p);
            sum[3] += sign * qAlpha(p);
        };
        const int window = 2 * radius + 1;
        // This primes the sum with the window centred on index 0, before the first write.
        for (int i = -radius; i <= radius; ++i)
            add(line[std::clamp(i, 0, length - 1)], 1);
        for (int i = 0; i < length; ++i) {
            at(i) = qRgba(sum[0] / window, sum[1] / window, sum[2] / window, sum[3] / window);
            // Sliding one step drops the leftmost pixel and adds the next one on the right, so
            // each pixel costs a constant amount of work whatever the radius.
            add(line[std::clamp(i - radius, 0, length - 1)], -1);
            add(line[std::clamp(i + radius + 1, 0, length - 1)], 1);
        }
    }
}

} // namespace

BlurredPicture::BlurredPicture(QQuickItem* parent) : QQuickPaintedItem(parent) {
    // The size limit for decoding depends on the item's size, so any resize starts a new load.
    connect(this, &QQuickItem::widthChanged, this, &BlurredPicture::load);
    connect(this, &QQuickItem::heightChanged, this, &BlurredPicture::load);
}

void BlurredPicture::setSource(const QUrl& source) {
    if (source == m_source)
        return;
    m_source = source;
    emit sourceChanged();
    load();
}

void BlurredPicture::setRadius(qreal radius) {
    if (qFuzzyCompare(radius, m_radius))
        return;
    m_radius = radius;
    // radius shares sourceChanged as its notify signal, which is emitted here as well.
    emit sourceChanged();
    load();
}

QImage BlurredPicture::blurredFile(const QString& path, QSize bound, qreal radius, QSize* originalSize) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    if (originalSize)
        *originalSize = full;
    if (full.isValid()) {
        // The file is decoded at a quarter of the size limit. For example, a limit of 400x300
        // becomes 100x75, and a 4000x2000 file fits it as 100x50. expandedTo keeps each side at
        // least 1 pixel.
        const QSize small = full.scaled(bound / blurScale, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
        reader.setScaledSize(small);
    }
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // When the reader cannot report a size, the picture is decoded at full size and shrunk
    // afterwards instead.
    if (!full.isValid())
        image = image.scaled(bound / blurScale, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // Premultiplied pixels let colour and alpha be averaged alike, so transparent pixels do not
    // bleed dark colour into their neighbours.
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The radius is scaled down along with the picture and rounded, never below 1. The default of
    // 18 gives 18/4 + 0.5 = 5.
    const int passRadius = std::max(1, int(radius / blurScale + 0.5));
    // Three horizontal-then-vertical box passes give a result close to a Gaussian blur.
    for (int pass = 0; pass < 3; ++pass) {
        boxPass(image, passRadius, true);
        boxPass(image, passRadius, false);
    }
    return image;
}

void BlurredPicture::load() {
    // The generation is bumped even when nothing is loaded, so any result still in flight is
    // discarded.
    const quint64 generation = ++m_generation;
    if (!m_source.isLocalFile() || width() <= 0 || height() <= 0) {
        // An empty source or a zero size leaves the status unchanged, while a URL that is not a
        // local file sets "error".
        if (!m_source.isEmpty() && !m_source.isLocalFile()) {
            m_status = QStringLiteral("error");
            emit statusChanged();
        }
        return;
    }
    const QString path = m_source.toLocalFile();
    // Each side of the limit is at least 64, so a tiny item still gets a usable picture.
    const QSize bound(std::max(64, int(width())), std::max(64, int(height())));
    const qreal radius = m_radius;
    QPointer<BlurredPicture> self(this);
    // Everything the worker needs is copied into the lambda, so it reads no member of the item.
    QThreadPool::globalInstance()->start([self, generation, path, bound, radius] {
        QSize original;
        QImage blurred = blurredFile(path, bound, radius, &original);
        QMetaObject::invokeMethod(
            qApp,
            [self, generation, blurred = std::move(blurred), original] {
                // This runs on the application object's thread. It drops the result if the item is
                // gone or if a newer load began.
                if (!self || generation != self->m_generation)
                    return;
                self->m_blurred = blurred;
                self->m_pictureSize = original;
                self->m_status = blurred.isNull() ? QStringLiteral("error") : QStringLiteral("ready");
                emit self->statusChanged();
                self->update();
            },
            Qt::QueuedConnection);
    });
}

void BlurredPicture::paint(QPainter* painter) {
    if (m_blurred.isNull())
        return;
    // Cover the item, centred.
    const QSizeF covered = QSizeF(m_blurred.size()).scaled(size(), Qt::KeepAspectRatioByExpanding);
    // The picture is centred and cropped. For example, a 50x50 image in a 200x100 item covers
    // 200x200 and is drawn from y = -50.
    const QRectF target(QPointF((width() - covered.width()) / 2, (height() - covered.height()) / 2), covered);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, m_blurred);
}

} // namespace tavrel
