#pragma once

#include <QPainterPath>
#include <QRectF>

#include <vector>

// Answers QPainterPath::contains for every pixel of a row at once. For paths made of
// lines it counts edge crossings the way contains() does (same arithmetic, same rules
// for horizontal edges and implicit closing, same fill rule), computed once per edge
// and row instead of once per pixel; paths with curves fall back to contains().
class PathRowScanner
{
public:
    explicit PathRowScanner(const QPainterPath& path);

    // inside[i] = path.contains(QPointF(x0 + i, y)) for x0 <= x0 + i <= x1.
    void scanRow(int y, int x0, int x1, unsigned char* inside);

private:
    struct Edge
    {
        double x1;
        double y1;
        double x2;
        double y2;
        int dir;
    };
    struct Crossing
    {
        double x;
        int dir;
    };

    void addEdge(const QPointF& a, const QPointF& b);

    const QPainterPath& m_path;
    QRectF m_controlRect;
    bool m_empty;
    bool m_linesOnly = true;
    bool m_winding;
    std::vector<Edge> m_edges;
    std::vector<Crossing> m_crossings;
};
