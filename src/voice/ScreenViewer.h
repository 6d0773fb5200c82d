#pragma once

// Plays the screen a voice panel watches: the latest picture, scaled to fit, centred on black with
// rounded corners.

#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace tavrel {

class VoicePanelModel;

class ScreenViewer : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("VoicePanelModel.h")
    Q_PROPERTY(tavrel::VoicePanelModel* panel READ panel WRITE setPanel NOTIFY panelChanged)
    // The picture's size, so the view can keep its proportions; empty before the first picture.
    Q_PROPERTY(QSize frameSize READ frameSize NOTIFY frameSizeChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)

public:
    explicit ScreenViewer(QQuickItem* parent = nullptr);

    VoicePanelModel* panel() const { return m_panel; }
    void setPanel(VoicePanelModel* panel);
    QSize frameSize() const { return m_frameSize; }
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);

    void paint(QPainter* painter) override;

signals:
    void panelChanged();
    void frameSizeChanged();
    void radiusChanged();

private:
    void onFrame();

    QPointer<VoicePanelModel> m_panel;
    QMetaObject::Connection m_frames;
    QSize m_frameSize;
    qreal m_radius = 0;
};

} // namespace tavrel
