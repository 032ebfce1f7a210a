#include "editor/algorithms/SelectionEdits.h"

#include "editor/algorithms/PathRowScanner.h"
#include "editor/algorithms/PixelLayout.h"

#include <QPainter>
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


// Sums and sets the pixels of one block through a pixel access policy. With a row mask
// only the pixels marked inside take part.
template <typename Access>
void mosaicBlock(Access& access, int bx, int ex, int by, int ey, const unsigned char* inside,
                 int insideStride, int insideX0)
{
    int r = 0;
    int g = 0;
    int b = 0;
    int n = 0;
    for (int y = by; y < ey; ++y) {
        const unsigned char* in = inside ? inside + size_t(y - by) * insideStride - insideX0 : nullptr;
        for (int x = bx; x < ex; ++x) {
            if (in && !in[x])
                continue;
            const QRgb p = access.get(x, y);
            r += qRed(p);
            g += qGreen(p);
            b += qBlue(p);
            ++n;
        }
    }
    if (n == 0)
        return;
    const QRgb mean = qRgba(r / n, g / n, b / n, 255);
    for (int y = by; y < ey; ++y) {
        const unsigned char* in = inside ? inside + size_t(y - by) * insideStride - insideX0 : nullptr;
        for (int x = bx; x < ex; ++x) {
            if (!in || in[x])
                access.set(x, y, mean);
        }
    }
}

// Stored 32-bit words, read and written in place.
struct DirectAccess
{
    uchar* bits;
    qsizetype stride;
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

template <typename Access>
void mosaicArea(Access access, const QRect& area, PathRowScanner* scanner)
{
    const int width = area.width();
    std::vector<unsigned char> inside(scanner ? size_t(width) * kMosaicBlockSize : 0);
    for (int by = area.top(); by <= area.bottom(); by += kMosaicBlockSize) {
        const int ey = qMin(by + kMosaicBlockSize, area.bottom() + 1);
        if (scanner) {
            for (int y = by; y < ey; ++y)
                scanner->scanRow(y, area.left(), area.right(), &inside[size_t(y - by) * width]);
        }
        for (int bx = area.left(); bx <= area.right(); bx += kMosaicBlockSize) {
            const int ex = qMin(bx + kMosaicBlockSize, area.right() + 1);
            mosaicBlock(access, bx, ex, by, ey, scanner ? inside.data() : nullptr, width, area.left());
        }
    }
}

// One mosaic over `area` (inside the image). With a scanner only the pixels inside the
// path take part; without one every pixel of the area does.
void mosaicArea(QImage& image, const QRect& area, PathRowScanner* scanner)
{
    if (area.isEmpty())
        return;
    makeColourable(image);
    if (PixelLayout::isDirect32(image.format()))
        mosaicArea(DirectAccess{image.bits(), image.bytesPerLine()}, area, scanner);
    else
        mosaicArea(PixelAccess{&image}, area, scanner);
}

} // namespace

QImage rotated(const QImage& image, double angle)
{
    const qreal cx = image.width() / 2.0;
    const qreal cy = image.height() / 2.0;
    QTransform transform;
    transform.translate(cx, cy);
    transform.rotate(angle, Qt::ZAxis);
    transform.translate(-cx, -cy);
    return image.transformed(transform, Qt::SmoothTransformation);
}

QImage cutRect(const QImage& image, const QRectF& rect)
{
    return image.copy(rect.toRect());
}

QImage cutPath(const QImage& image, const QPainterPath& path)
{
    const QRect bounds = path.boundingRect().toRect().intersected(image.rect());
    QImage result(bounds.size(), QImage::Format_ARGB32);
    if (result.isNull())
        return result;
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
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

    result.fill(Qt::transparent);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (differs(c.red(), c.green(), c.blue()))
                result.setPixelColor(x, y, c);
        }
    }
    return result;
}

} // namespace ImageAlgorithms
