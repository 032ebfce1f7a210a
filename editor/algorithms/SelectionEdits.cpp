/*
 * Applies editor edits to an image through a rectangle or a path: rotation, cutting out, filling,
 * mosaic and background removal. Fills and mosaic first widen palette and 1-bit images with
 * makeColourable. Mosaic is done by a template that picks raw 32-bit word access or
 * QImage::pixel/setPixel by format, optionally restricted to the pixels a PathRowScanner reports
 * inside the path. The area is always clipped to the image before any pixel is read.
 */
#include "editor/algorithms/SelectionEdits.h"

#include "core/ImageGeometry.h"

#include "editor/algorithms/PathRowScanner.h"
#include "editor/algorithms/PixelLayout.h"

#include <QPainter>
#include <QPolygonF>
#include <QRgba64>
#include <QTransform>

#include <cstdlib>
#include <vector>

namespace ImageAlgorithms {

namespace {

// Palette and 1-bit images can take neither the painter nor an arbitrary colour per
// pixel (setPixel wants an index there), so edits that paint new colours widen them.
void makeColourable(QImage& image)
{
    if (PixelLayout::isIndexed(image.format()))
        image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32
                                                              : QImage::Format_RGB32);
}

// Stored 32-bit words, read and written in place.
struct DirectAccess
{
    uchar* bits;
    qsizetype stride;
    // The stride is in bytes, so the row offset is added to the byte pointer before it is cast to
    // words.
    QRgb get(int x, int y) const { return reinterpret_cast<const QRgb*>(bits + y * stride)[x]; }
    void set(int x, int y, QRgb value) { reinterpret_cast<QRgb*>(bits + y * stride)[x] = value; }
};

// Any other format, through the image's own conversions.
struct PixelAccess
{
    QImage* image;
    QRgb get(int x, int y) const { return image->pixel(x, y); }
    void set(int x, int y, QRgb value) { image->setPixel(x, y, value); }
};

// Works through the area in bands of block rows, row by row, so that every pixel row
// is read and written in one sweep. With a row mask only the pixels marked inside take
// part, and a block without such a pixel keeps its pixels.
template <typename Access, bool Masked>
void mosaicArea(Access access, const QRect& area, PathRowScanner* scanner)
{
    const int left = area.left();
    const int width = area.width();
    // The block count is rounded up. For example, a width of 120 gives blocks of 50, 50 and 20
    // pixels.
    const int blocks = (width + kMosaicBlockSize - 1) / kMosaicBlockSize;
    // The inside flags hold one band of rows and are kept between the summing pass and the writing
    // pass. Each row is therefore scanned once.
    std::vector<unsigned char> inside(scanner ? size_t(width) * kMosaicBlockSize : 0);
    // Each block has four sums: red, green, blue and pixel count. A block holds at most 2500
    // pixels of 255 each, which fits in an int.
    std::vector<int> sums(size_t(blocks) * 4);
    std::vector<QRgb> means(static_cast<size_t>(blocks));

    for (int by = area.top(); by <= area.bottom(); by += kMosaicBlockSize) {
        // The last band may be shorter. For example, rows 0 to 119 give bands starting at 0, 50
        // and 100, the last one covering 20 rows.
        const int ey = qMin(by + kMosaicBlockSize, area.bottom() + 1);
        std::fill(sums.begin(), sums.end(), 0);
        for (int y = by; y < ey; ++y) {
            const unsigned char* in = nullptr;
            if (Masked) {
                in = &inside[size_t(y - by) * width];
                scanner->scanRow(y, left, area.right(), &inside[size_t(y - by) * width]);
            }
            for (int k = 0; k < blocks; ++k) {
                int* sum = &sums[size_t(k) * 4];
                const int bx = left + k * kMosaicBlockSize;
                const int ex = qMin(bx + kMosaicBlockSize, left + width);
                for (int x = bx; x < ex; ++x) {
                    if (Masked && !in[x - left])
                        continue;
                    const QRgb p = access.get(x, y);
                    sum[0] += qRed(p);
                    sum[1] += qGreen(p);
                    sum[2] += qBlue(p);
                    ++sum[3];
                }
            }
        }
        for (int k = 0; k < blocks; ++k) {
            const int* sum = &sums[size_t(k) * 4];
            if (sum[3])
                means[size_t(k)] = qRgba(sum[0] / sum[3], sum[1] / sum[3], sum[2] / sum[3], 255);
        }
        for (int y = by; y < ey; ++y) {
            const unsigned char* in = Masked ? &inside[size_t(y - by) * width] : nullptr;
            for (int k = 0; k < blocks; ++k) {
                // A block with no counted pixel keeps its pixels. Its entry in `means` may be left
                // over from an earlier band and is never read.
                if (!sums[size_t(k) * 4 + 3])
                    continue;
                const QRgb mean = means[size_t(k)];
                const int bx = left + k * kMosaicBlockSize;
                const int ex = qMin(bx + kMosaicBlockSize, left + width);
                for (int x = bx; x < ex; ++x) {
                    if (!Masked || in[x - left])
                        access.set(x, y, mean);
                }
            }
        }
    }
}

// One mosaic over `area` (inside the image). With a scanner only the pixels inside the
// path take part; without one every pixel of the area does.
void mosaicArea(QImage& image, const QRect& area, PathRowScanner* scanner)
{
    // An empty area returns before makeColourable, so the image format is kept.
    if (area.isEmpty())
        return;
    makeColourable(image);
    const bool direct = PixelLayout::isDirect32(image.format());
    if (direct && scanner)
        mosaicArea<DirectAccess, true>(DirectAccess{image.bits(), image.bytesPerLine()}, area, scanner);
    else if (direct)
        mosaicArea<DirectAccess, false>(DirectAccess{image.bits(), image.bytesPerLine()}, area, nullptr);
    else if (scanner)
        mosaicArea<PixelAccess, true>(PixelAccess{&image}, area, scanner);
    else
        mosaicArea<PixelAccess, false>(PixelAccess{&image}, area, nullptr);
}

} // namespace

QImage rotated(const QImage& image, double angle)
{
    return image.transformed(ImageGeometry::rotationAboutCentre(image.size(), angle), Qt::SmoothTransformation);
}

QSize rotatedSize(const QSize& size, double angle)
{
    return ImageGeometry::rotatedSize(size, angle);
}

QImage cutRect(const QImage& image, const QRectF& rect)
{
    return image.copy(rect.toRect());
}

QImage cutPath(const QImage& image, const QPainterPath& path)
{
    // When the path misses the image, bounds is empty and the null image is returned.
    const QRect bounds = path.boundingRect().toRect().intersected(image.rect());
    QImage result(bounds.size(), QImage::Format_ARGB32);
    if (result.isNull())
        return result;
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The path is shifted so that its image coordinates line up with the result's origin at
    // bounds' top-left corner.
    painter.setClipPath(path.translated(-bounds.left(), -bounds.top()), Qt::ReplaceClip);
    painter.drawImage(QPointF(0, 0), image, QRectF(bounds));
    painter.end();
    return result;
}

void fillRect(QImage& image, const QRectF& rect, const QColor& color)
{
    if (image.isNull())
        return;
    makeColourable(image);
    QPainter painter(&image);
    // Source mode writes the colour's alpha as it is, so a transparent colour clears the pixels.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect.toRect(), color);
}

void fillPath(QImage& image, const QPainterPath& path, const QColor& color)
{
    if (path.isEmpty() || image.isNull())
        return;
    makeColourable(image);
    QPainter painter(&image);
    painter.fillPath(path, QBrush(color));
}

void mosaicRect(QImage& image, const QRectF& rect)
{
    // Clipping to the image keeps every access inside its bounds.
    mosaicArea(image, rect.toRect().intersected(image.rect()), nullptr);
}

void mosaicPath(QImage& image, const QPainterPath& path)
{
    PathRowScanner scanner(path);
    mosaicArea(image, path.boundingRect().toRect().intersected(image.rect()), &scanner);
}

QImage removeBackground(const QImage& image, const QColor& background, int tolerance)
{
    QImage result(image.size(), QImage::Format_ARGB32);
    const int br = background.red();
    const int bg = background.green();
    const int bb = background.blue();
    auto differs = [&](int r, int g, int b) {
        return std::abs(r - br) > tolerance || std::abs(g - bg) > tolerance
            || std::abs(b - bb) > tolerance;
    };

    const QImage::Format format = image.format();
    if (format == QImage::Format_ARGB32 || format == QImage::Format_RGB32) {
        // pixelColor of these formats is the stored word (RGB32 made opaque), and
        // writing that colour into ARGB32 stores it unchanged.
        const QRgb opaque = format == QImage::Format_RGB32 ? 0xFF000000u : 0u;
        for (int y = 0; y < image.height(); ++y) {
            const QRgb* in = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            QRgb* out = reinterpret_cast<QRgb*>(result.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = in[x] | opaque;
                // A background-like pixel becomes 0: transparent black.
                out[x] = differs(qRed(p), qGreen(p), qBlue(p)) ? p : 0u;
            }
        }
        return result;
    }

    if (format == QImage::Format_ARGB32_Premultiplied) {
        // pixelColor unpremultiplies at 16 bits per channel; the colour then goes
        // into ARGB32 rounded back to 8 bits.
        for (int y = 0; y < image.height(); ++y) {
            const QRgb* in = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            QRgb* out = reinterpret_cast<QRgb*>(result.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const QRgba64 c = QRgba64::fromArgb32(in[x]).unpremultiplied();
                out[x] = differs(c.red8(), c.green8(), c.blue8()) ? c.toArgb32() : 0u;
            }
        }
        return result;
    }

    // Only differing pixels are written in this path, so the result must start transparent.
    result.fill(Qt::transparent);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // For example, with background (255, 255, 255) and tolerance 10, the pixel (250, 250,
            // 244) is kept because its blue differs by 11.
            if (differs(c.red(), c.green(), c.blue()))
                result.setPixelColor(x, y, c);
        }
    }
    return result;
}

} // namespace ImageAlgorithms
