#pragma once

#include <QGraphicsScene>

// Scene that paints a checkerboard behind the image so transparent pixels show.
class CheckerboardGraphicsScene : public QGraphicsScene
{
    Q_OBJECT
public:
    explicit CheckerboardGraphicsScene(QObject* parent = nullptr);

protected:
    void drawBackground(QPainter* painter, const QRectF& rect) override;

private:
    int m_cellSize = 10;
    bool m_showGrid = false;
    int m_gridSpacing = 100;
};
