/*
 * Paints the scene background as squares of m_cellSize pixels in white and light grey over the
 * exposed rectangle. Black grid lines every m_gridSpacing pixels are added on top when m_showGrid
 * is set.
 */
#include "editor/CheckerboardGraphicsScene.h"

#include <QPainter>

CheckerboardGraphicsScene::CheckerboardGraphicsScene(QObject* parent)
    : QGraphicsScene(parent)
{
}

void CheckerboardGraphicsScene::drawBackground(QPainter* painter, const QRectF& rect)
{
    // Cells start at the exposed corner rather than at multiples of the cell size.
    const int left = static_cast<int>(rect.left());
    const int top = static_cast<int>(rect.top());
    for (int y = top; y < rect.bottom(); y += m_cellSize) {
        for (int x = left; x < rect.right(); x += m_cellSize) {
            // The colour depends on whether x and y fall in cells of equal parity. Example with
            // size 10 and left 5: x 5, 15 and 25 give cells 0, 1 and 2, so the colours alternate
            // along the row.
            const bool sameParity = ((y / m_cellSize) % 2 == 0) == ((x / m_cellSize) % 2 == 0);
            painter->fillRect(x, y, m_cellSize, m_cellSize, sameParity ? Qt::white : Qt::lightGray);
        }
    }

    // m_showGrid starts false, so the lines are drawn only after something sets it.
    if (m_showGrid) {
        painter->setPen(QPen(Qt::black, 1, Qt::SolidLine));
        const int right = static_cast<int>(rect.right());
        const int bottom = static_cast<int>(rect.bottom());
        for (int y = top; y < rect.bottom(); y += m_gridSpacing)
            painter->drawLine(left, y, right, y);
        for (int x = left; x < rect.right(); x += m_gridSpacing)
            painter->drawLine(x, top, x, bottom);
    }
}
