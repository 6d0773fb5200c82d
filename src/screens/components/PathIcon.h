#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QSvgRenderer;

namespace tavrel {

// A line icon: SVG path data on a 24 by 24 grid, stroked with round caps and joins in one colour and
// scaled to the item. Painted into the item's own picture, so it is clipped like any other item by
// every renderer (path shapes are not, by the software renderer, once wholly outside a clip).
class PathIcon : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(qreal strokeWidth READ strokeWidth WRITE setStrokeWidth NOTIFY strokeWidthChanged)
public:
    explicit PathIcon(QQuickItem* parent = nullptr);
    ~PathIcon() override;

    const QString& path() const { return m_path; }
    void setPath(const QString& path);
    const QColor& color() const { return m_color; }
    void setColor(const QColor& color);
    qreal strokeWidth() const { return m_strokeWidth; }
    void setStrokeWidth(qreal width);

    // The SVG document drawn for a path, colour and stroke width (on the 24 by 24 grid).
    static QByteArray document(const QString& path, const QColor& color, qreal strokeWidth);

    void paint(QPainter* painter) override;

signals:
    void pathChanged();
    void colorChanged();
    void strokeWidthChanged();

private:
    void changed();

    QString m_path;
    QColor m_color = Qt::black;
    qreal m_strokeWidth = 2;
    std::unique_ptr<QSvgRenderer> m_renderer; // made on the first paint after a change
};

} // namespace tavrel
