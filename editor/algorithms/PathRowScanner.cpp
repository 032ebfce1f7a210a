/*
 * Decides which pixels of a row lie inside a path. For paths made only of move-to and line-to
 * elements, the constructor turns the path into a list of non-horizontal edges, each with a
 * direction. scanRow then intersects one scan line with every edge, sorts the crossings, and walks
 * the runs between them, keeping a winding count. A path with any curve element makes scanRow ask
 * contains() for each pixel instead. The path is held by reference, so it must outlive the
 * scanner.
 */
#include "editor/algorithms/PathRowScanner.h"

#include <algorithm>
#include <cmath>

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
    // Collection stops at the first curve element. The edges gathered up to that point are then
    // never used.
    for (int i = 0; i < count && m_linesOnly; ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        const QPointF p(e.x, e.y);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            // A move-to after the first element closes the previous subpath. For example, moveTo
            // A, lineTo B, lineTo C, moveTo D adds the edges AB, BC and CA.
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
    // The last subpath is closed unless it already ends where it started.
    if (m_linesOnly && last != start)
        addEdge(last, start);
}

void PathRowScanner::addEdge(const QPointF& a, const QPointF& b)
{
    Edge edge{a.x(), a.y(), b.x(), b.y(), 1};
    // Horizontal edges never cross the scan line.
    if (qFuzzyCompare(edge.y1, edge.y2))
        return;
    // Edges are stored top to bottom. An edge that runs upward keeps direction -1 so that the
    // winding count still tells the two directions apart.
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
        // Paths with curves are tested one pixel at a time.
        for (int i = 0; i < n; ++i)
            inside[i] = m_path.contains(QPointF(x0 + i, y)) ? 1 : 0;
        return;
    }

    // The control point rectangle test of contains(), done once for the row: the same
    // comparisons as QRectF::contains(QPointF).
    qreal left = m_controlRect.x();
    qreal right = left;
    if (m_controlRect.width() < 0)
        left += m_controlRect.width();
    else
        right += m_controlRect.width();
    qreal top = m_controlRect.y();
    qreal bottom = top;
    if (m_controlRect.height() < 0)
        top += m_controlRect.height();
    else
        bottom += m_controlRect.height();
    // A degenerate control rectangle, or a row outside it, means no pixel of the row is inside.
    const bool rowInRect = left != right && top != bottom && double(y) >= top && double(y) <= bottom;

    std::fill(inside, inside + n, 0);
    if (!rowInRect)
        return;

    const double py = y;
    m_crossings.clear();
    for (const Edge& e : m_edges) {
        // The half-open range counts a vertex shared by two edges only once.
        if (py >= e.y1 && py < e.y2) {
            // For example, an edge from (0, 0) to (10, 20) at row 5 crosses at x = 2.5.
            const double x = e.x1 + ((e.x2 - e.x1) / (e.y2 - e.y1)) * (py - e.y1);
            m_crossings.push_back({x, e.dir});
        }
    }
    std::sort(m_crossings.begin(), m_crossings.end(),
              [](const Crossing& a, const Crossing& b) { return a.x < b.x; });

    // An integer px passes "x <= px" exactly when px >= ceil(x), and lies in the
    // rectangle exactly when ceil(left) <= px <= floor(right): runs of pixels between
    // crossings share one winding number.
    const double firstPixel = std::max(double(x0), std::ceil(left));
    const double lastPixel = std::min(double(x1), std::floor(right));
    int winding = 0;
    double runStart = x0;
    for (size_t next = 0; next <= m_crossings.size(); ++next) {
        // Pixels left of a crossing end at ceil(x) - 1. For example, a crossing at 3.2 puts pixel
        // 3 in the run before it and pixel 4 in the run after it.
        const double runEnd = next < m_crossings.size() ? std::ceil(m_crossings[next].x) - 1 : x1;
        // Under the winding rule any nonzero count is inside. Under the odd-even rule only odd
        // counts are inside.
        const bool in = m_winding ? winding != 0 : (winding % 2) != 0;
        if (in) {
            const double from = std::max(runStart, firstPixel);
            const double to = std::min(runEnd, lastPixel);
            if (from <= to)
                std::fill(inside + int(from - x0), inside + int(to - x0) + 1, 1);
        }
        if (next < m_crossings.size()) {
            winding += m_crossings[next].dir;
            // Two crossings in the same pixel gap give an empty run. The max keeps runStart from
            // moving backwards.
            runStart = std::max(runStart, runEnd + 1);
        }
    }
}
