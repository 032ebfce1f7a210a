#include "editor/algorithms/PathRowScanner.h"

#include <algorithm>

PathRowScanner::PathRowScanner(const QPainterPath& path)
    : m_path(path)
    , m_controlRect(path.controlPointRect())
    , m_empty(path.isEmpty())
    , m_winding(path.fillRule() == Qt::WindingFill)
{
    // Collect the edges in the order contains() walks them, subpaths closed implicitly.
    QPointF last;
    QPointF start;
    const int count = path.elementCount();
    for (int i = 0; i < count && m_linesOnly; ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        const QPointF p(e.x, e.y);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            if (i > 0)
                addEdge(last, start);
            start = last = p;
            break;
        case QPainterPath::LineToElement:
            addEdge(last, p);
            last = p;
            break;
        default:
            m_linesOnly = false;
            break;
        }
    }
    if (m_linesOnly && last != start)
        addEdge(last, start);
}

void PathRowScanner::addEdge(const QPointF& a, const QPointF& b)
{
    Edge edge{a.x(), a.y(), b.x(), b.y(), 1};
    // Horizontal edges never cross the scan line.
    if (qFuzzyCompare(edge.y1, edge.y2))
        return;
    if (edge.y2 < edge.y1) {
        std::swap(edge.x1, edge.x2);
        std::swap(edge.y1, edge.y2);
        edge.dir = -1;
    }
    m_edges.push_back(edge);
}

void PathRowScanner::scanRow(int y, int x0, int x1, unsigned char* inside)
{
    if (x1 < x0)
        return;
    const int n = x1 - x0 + 1;
    if (m_empty) {
        std::fill(inside, inside + n, 0);
        return;
    }
    if (!m_linesOnly) {
        for (int i = 0; i < n; ++i)
            inside[i] = m_path.contains(QPointF(x0 + i, y)) ? 1 : 0;
        return;
    }

    const double py = y;
    m_crossings.clear();
    for (const Edge& e : m_edges) {
        if (py >= e.y1 && py < e.y2) {
            const double x = e.x1 + ((e.x2 - e.x1) / (e.y2 - e.y1)) * (py - e.y1);
            m_crossings.push_back({x, e.dir});
        }
    }
    std::sort(m_crossings.begin(), m_crossings.end(),
              [](const Crossing& a, const Crossing& b) { return a.x < b.x; });

    int winding = 0;
    size_t next = 0;
    for (int i = 0; i < n; ++i) {
        const QPointF p(x0 + i, y);
        while (next < m_crossings.size() && m_crossings[next].x <= p.x())
            winding += m_crossings[next++].dir;
        const bool in = m_winding ? winding != 0 : (winding % 2) != 0;
        inside[i] = in && m_controlRect.contains(p) ? 1 : 0;
    }
}
