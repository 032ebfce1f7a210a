#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QRectF>

// Edits that the editor applies to its image through a selection. Every geometry is in
// image pixel coordinates (the editor's scene coordinates), applied unchanged.
namespace ImageAlgorithms {

constexpr int kMosaicBlockSize = 50;

// The image rotated by `angle` degrees about its centre with smooth transformation:
// the smallest image that holds the rotated picture (uncovered corners transparent,
// format as QImage::transformed gives it).
QImage rotated(const QImage& image, double angle);

// The size that rotated() gives for a picture of `size`, without making the picture.
QSize rotatedSize(const QSize& size, double angle);

// The part of `image` under rect.toRect(), as QImage::copy gives it (parts outside
// the image come out as zero bits); the format is kept.
QImage cutRect(const QImage& image, const QRectF& rect);

// A Format_ARGB32 image of the size of path's integer bounding rectangle intersected
// with the image, transparent outside the path, antialiased on its edge.
QImage cutPath(const QImage& image, const QPainterPath& path);

// Palette and 1-bit images cannot hold the colours that the fills and the mosaic
// write: those edits first widen them to Format_RGB32 (Format_ARGB32 when the palette
// has alpha). Every other format is kept.

// Replaces the pixels under rect.toRect() by `color`, alpha included (no blending).
void fillRect(QImage& image, const QRectF& rect, const QColor& color);

// Fills `path` with `color` in source-over mode (a translucent colour blends); an
// empty path changes nothing.
void fillPath(QImage& image, const QPainterPath& path, const QColor& color);

// Mosaic of 50 x 50 blocks over rect.toRect() intersected with the image, starting at
// that area's top-left corner (the last column and row of blocks may be smaller).
// Each block takes the truncated mean of its pixels' red, green and blue, alpha 255.
void mosaicRect(QImage& image, const QRectF& rect);

// Mosaic over path's integer bounding rectangle intersected with the image: only
// pixels whose integer coordinates lie inside the path (QPainterPath::contains) are
// averaged and set; a block without such a pixel is left alone.
void mosaicPath(QImage& image, const QPainterPath& path);

// A Format_ARGB32 image of the same size: a pixel keeps its colour and alpha when its
// red, green or blue differs from `background`'s by more than `tolerance`; every other
// pixel is transparent. Alpha takes no part in the comparison.
QImage removeBackground(const QImage& image, const QColor& background, int tolerance);

} // namespace ImageAlgorithms
