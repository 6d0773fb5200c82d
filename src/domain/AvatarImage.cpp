/*
 * Turns an uploaded picture into the avatar JPEG. The synchronous function decodes the bytes,
 * applying any orientation the image carries, scales the picture to cover a black 256 by 256
 * canvas, centres it and encodes it. The task runs that function on a QtConcurrent worker. A
 * BackendError raised there travels back as a message and is thrown again on the awaiting side.
 */
#include "AvatarImage.h"

#include "BackendError.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QtConcurrent>

namespace tavrel {

namespace {

constexpr int kSide = 256;
constexpr int kJpegQuality = 86;
constexpr qsizetype kMaxJpegBytes = 900000;

} // namespace

QByteArray prepareAvatarImageNow(const QByteArray& fileBytes, const QString& mimeType) {
    // Only the MIME prefix is checked here; whether the bytes really are an image is left to the
    // decoder below.
    if (!mimeType.startsWith(QLatin1String("image/")))
        throw BackendError(QStringLiteral("Choose a PNG, JPG, or WebP image."));

    QBuffer input;
    input.setData(fileBytes);
    input.open(QIODevice::ReadOnly);
    QImageReader reader(&input);
    reader.setAutoTransform(true);
    const QImage source = reader.read();
    if (source.isNull())
        throw BackendError(reader.errorString());

    QImage canvas(kSide, kSide, QImage::Format_RGB32);
    if (canvas.isNull())
        throw BackendError(QStringLiteral("Could not read that image."));
    // RGB32 has no alpha, so transparent parts of the source end up showing this black.
    canvas.fill(Qt::black);
    {
        QPainter painter(&canvas);
        if (!painter.isActive())
            throw BackendError(QStringLiteral("Could not read that image."));
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Taking the larger ratio makes the picture cover the square, and the overflow is cropped.
        // For example, a 512x256 source gets max(0.5, 1.0) = 1.0 and is drawn 512x256 at x = -128,
        // losing 128 pixels on each side.
        const double scale = std::max(double(kSide) / source.width(), double(kSide) / source.height());
        const double width = source.width() * scale;
        const double height = source.height() * scale;
        painter.drawImage(QRectF((kSide - width) / 2.0, (kSide - height) / 2.0, width, height), source);
    }

    QByteArray jpeg;
    QBuffer output(&jpeg);
    output.open(QIODevice::WriteOnly);
    QImageWriter writer(&output, "jpeg");
    writer.setQuality(kJpegQuality);
    if (!writer.write(canvas) || jpeg.isEmpty())
        throw BackendError(QStringLiteral("Could not read that image."));
    // The limit is checked on the encoded bytes, after the fixed size and quality have already
    // been applied, so a larger source alone does not trigger it.
    if (jpeg.size() > kMaxJpegBytes)
        throw BackendError(QStringLiteral("That image is still too large. Try a smaller one."));
    return jpeg;
}

QCoro::Task<QByteArray> prepareAvatarImage(QByteArray fileBytes, QString mimeType) {
    struct Outcome {
        QByteArray jpeg;
        std::optional<QString> error;
    };
    // The future is a named local: g++ 12 mishandles temporaries inside a co_await operand.
    QFuture<Outcome> work = QtConcurrent::run([fileBytes, mimeType]() -> Outcome {
        // Only BackendError is turned into an Outcome. The error keeps only its message, so any
        // code it carried is dropped when it is thrown again.
        try {
            return {prepareAvatarImageNow(fileBytes, mimeType), std::nullopt};
        } catch (const BackendError& error) {
            return {{}, error.message()};
        }
    });
    const Outcome outcome = co_await work;
    if (outcome.error)
        throw BackendError(*outcome.error);
    co_return outcome.jpeg;
}

} // namespace tavrel
