#include "editor/algorithms/SelectionEdits.h"

#include <QPainter>
#include <QTransform>

#include <cstdlib>

namespace ImageAlgorithms {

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
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect.toRect(), color);
}

void fillPath(QImage& image, const QPainterPath& path, const QColor& color)
{
    if (path.isEmpty())
        return;
    QPainter painter(&image);
    painter.fillPath(path, QBrush(color));
}

// Temporary per-pixel versions; replaced by the scan-line ones.
void mosaicRect(QImage& image, const QRectF& rect)
{
    const QRect area = rect.toRect().intersected(image.rect());
    for (int by = area.top(); by <= area.bottom(); by += kMosaicBlockSize) {
        for (int bx = area.left(); bx <= area.right(); bx += kMosaicBlockSize) {
            const int ex = qMin(bx + kMosaicBlockSize, area.right() + 1);
            const int ey = qMin(by + kMosaicBlockSize, area.bottom() + 1);
            long long r = 0, g = 0, b = 0, n = 0;
            for (int y = by; y < ey; ++y)
                for (int x = bx; x < ex; ++x) {
                    const QRgb p = image.pixel(x, y);
                    r += qRed(p); g += qGreen(p); b += qBlue(p); ++n;
                }
            if (!n)
                continue;
            const QRgb mean = qRgba(int(r / n), int(g / n), int(b / n), 255);
            for (int y = by; y < ey; ++y)
                for (int x = bx; x < ex; ++x)
                    image.setPixel(x, y, mean);
        }
    }
}

void mosaicPath(QImage& image, const QPainterPath& path)
{
    const QRect area = path.boundingRect().toRect().intersected(image.rect());
    for (int by = area.top(); by <= area.bottom(); by += kMosaicBlockSize) {
        for (int bx = area.left(); bx <= area.right(); bx += kMosaicBlockSize) {
            const int ex = qMin(bx + kMosaicBlockSize, area.right() + 1);
            const int ey = qMin(by + kMosaicBlockSize, area.bottom() + 1);
            long long r = 0, g = 0, b = 0, n = 0;
            for (int y = by; y < ey; ++y)
                for (int x = bx; x < ex; ++x)
                    if (path.contains(QPointF(x, y))) {
                        const QRgb p = image.pixel(x, y);
                        r += qRed(p); g += qGreen(p); b += qBlue(p); ++n;
                    }
            if (!n)
                continue;
            const QRgb mean = qRgba(int(r / n), int(g / n), int(b / n), 255);
            for (int y = by; y < ey; ++y)
                for (int x = bx; x < ex; ++x)
                    if (path.contains(QPointF(x, y)))
                        image.setPixel(x, y, mean);
        }
    }
}

QImage removeBackground(const QImage& image, const QColor& background, int tolerance)
{
    QImage result(image.size(), QImage::Format_ARGB32);
    result.fill(Qt::transparent);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - background.red()) > tolerance
                || std::abs(c.green() - background.green()) > tolerance
                || std::abs(c.blue() - background.blue()) > tolerance)
                result.setPixelColor(x, y, c);
        }
    return result;
}

} // namespace ImageAlgorithms
