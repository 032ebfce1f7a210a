#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QRectF>

// The editor's pixel edits written the plain way, one pixel accessor call at a time
// (QImage::pixel/setPixel/pixelColor, QPainterPath::contains per pixel, a QSet of
// visited points for the wand). Slow on full pages; the tests and benchmarks hold the
// fast versions in editor/algorithms against these, byte for byte.
namespace ReferenceAlgorithms {

void mosaicRect(QImage& image, const QRectF& rect);
void mosaicPath(QImage& image, const QPainterPath& path);
QImage removeBackground(const QImage& image, const QColor& background, int tolerance);

// Breadth-first wand fill with a QList queue and a QSet<QPoint> of visited points;
// marks 0xFFFF0000 in `source` and, where it lies inside, in `mask`.
void floodFill(QImage& source, QImage& mask, int x, int y, QRgb seedColor, int tolerance);

} // namespace ReferenceAlgorithms
