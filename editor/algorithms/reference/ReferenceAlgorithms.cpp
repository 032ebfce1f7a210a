/*
 * Per-pixel reference versions of the editor's mosaic, background removal and wand fill.
 * mosaicRect and mosaicPath clip their region to the image and hand the shared mosaic helper a
 * membership test. The helper then averages each 50-pixel block over its member pixels only.
 * removeBackground copies every pixel that is not background into a transparent image. floodFill
 * spreads breadth-first from a seed and marks matching pixels red in both images.
 */
#include "editor/algorithms/reference/ReferenceAlgorithms.h"

#include <QList>
#include <QSet>

#include <cstdlib>

// The wand's visited set hashes a point as ((x << 16) + y) ^ seed.
inline uint qHash(const QPoint& point, uint seed = 0)
{
    // Example: (3, 5) with seed 0 hashes to (3 << 16) + 5 = 196613.
    return ((uint(point.x()) << 16) + uint(point.y())) ^ seed;
}

namespace ReferenceAlgorithms {

namespace {

// Side of one mosaic block in pixels; blocks are anchored at the area's top-left corner, not at
// the image origin.
constexpr int kBlock = 50;

template <typename Inside>
void mosaic(QImage& image, const QRect& area, Inside inside)
{
    for (int by = area.top(); by <= area.bottom(); by += kBlock) {
        for (int bx = area.left(); bx <= area.right(); bx += kBlock) {
            // The last block of a row or column is clipped: with left 0 and right 119 the blocks
            // span 0–49, 50–99 and 100–119.
            const int ex = qMin(bx + kBlock, area.right() + 1);
            const int ey = qMin(by + kBlock, area.bottom() + 1);
            int r = 0;
            int g = 0;
            int b = 0;
            int n = 0;
            for (int y = by; y < ey; ++y) {
                for (int x = bx; x < ex; ++x) {
                    if (!inside(x, y))
                        continue;
                    const QRgb p = image.pixel(x, y);
                    r += qRed(p);
                    g += qGreen(p);
                    b += qBlue(p);
                    ++n;
                }
            }
            // A block with no member pixels, such as one the path misses entirely, is left
            // untouched, which also keeps n out of the divisions below.
            if (n == 0)
                continue;
            // Integer division truncates each channel's mean, and alpha is forced to 255 whatever
            // the source alpha was.
            const QRgb mean = qRgba(r / n, g / n, b / n, 255);
            for (int y = by; y < ey; ++y)
                for (int x = bx; x < ex; ++x)
                    if (inside(x, y))
                        image.setPixel(x, y, mean);
        }
    }
}

} // namespace

void mosaicRect(QImage& image, const QRectF& rect)
{
    // toRect rounds the float rectangle; intersecting it with image.rect() keeps every pixel
    // access in bounds and gives an empty area, so no loop runs, when the rectangle lies outside
    // the image.
    mosaic(image, rect.toRect().intersected(image.rect()), [](int, int) { return true; });
}

void mosaicPath(QImage& image, const QPainterPath& path)
{
    // A pixel belongs to the region when its top-left corner point lies inside the path under the
    // path's fill rule.
    mosaic(image, path.boundingRect().toRect().intersected(image.rect()),
           [&path](int x, int y) { return path.contains(QPointF(x, y)); });
}

QImage removeBackground(const QImage& image, const QColor& background, int tolerance)
{
    // The result is always ARGB32 and starts fully transparent, so pixels within tolerance of the
    // background on all three channels stay transparent.
    QImage result(image.size(), QImage::Format_ARGB32);
    result.fill(Qt::transparent);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // A pixel is kept if any channel differs by more than tolerance; alpha plays no part.
            // Example: with tolerance 10 and background (255,255,255), the pixel (250,240,255)
            // differs by 15 in green and is kept.
            if (std::abs(c.red() - background.red()) > tolerance
                || std::abs(c.green() - background.green()) > tolerance
                || std::abs(c.blue() - background.blue()) > tolerance)
                result.setPixelColor(x, y, c);
        }
    }
    return result;
}

void floodFill(QImage& source, QImage& mask, int x, int y, QRgb seedColor, int tolerance)
{
    const int width = source.width();
    const int height = source.height();
    // A seed outside the source leaves both images unchanged.
    if (x < 0 || x >= width || y < 0 || y >= height)
        return;
    QList<QPoint> queue{QPoint(x, y)};
    QSet<QPoint> visited;
    while (!queue.isEmpty()) {
        const QPoint p = queue.takeFirst();
        // Different neighbours can queue the same point several times; only its first dequeue is
        // tested.
        if (visited.contains(p))
            continue;
        const QRgb c = source.pixel(p);
        if (std::abs(qRed(c) - qRed(seedColor)) <= tolerance
            && std::abs(qGreen(c) - qGreen(seedColor)) <= tolerance
            && std::abs(qBlue(c) - qBlue(seedColor)) <= tolerance) {
            // Painting the pixel changes source itself, so any later test of this point would
            // compare red against the seed; the visited set stops that from happening.
            source.setPixel(p, 0xFFFF0000);
            // The mask may be smaller than the source; points outside it are marked in source
            // only.
            if (mask.valid(p))
                mask.setPixel(p, 0xFFFF0000);
            if (p.x() > 0)
                queue.append(QPoint(p.x() - 1, p.y()));
            if (p.x() < width - 1)
                queue.append(QPoint(p.x() + 1, p.y()));
            if (p.y() > 0)
                queue.append(QPoint(p.x(), p.y() - 1));
            if (p.y() < height - 1)
                queue.append(QPoint(p.x(), p.y() + 1));
        }
        // Non-matching points are recorded as well, so each pixel is tested at most once.
        visited.insert(p);
    }
}

} // namespace ReferenceAlgorithms
