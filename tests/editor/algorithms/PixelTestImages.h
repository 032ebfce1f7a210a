#pragma once

#include <QImage>
#include <QRandomGenerator>

// Small images of random pixels for comparing two implementations byte by byte.
namespace PixelTestImages {

// Random colours with random alpha (a quarter of the pixels opaque, some fully
// transparent), in `format`. Premultiplied formats get valid premultiplied values.
inline QImage noise(int width, int height, QImage::Format format, quint32 seed)
{
    QRandomGenerator random(seed);
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const quint32 v = random.generate();
            int alpha = int(v >> 24);
            if ((v & 3) == 0)
                alpha = 255;
            else if ((v & 15) == 1)
                alpha = 0;
            image.setPixel(x, y, qRgba(int(v & 0xff), int((v >> 8) & 0xff), int((v >> 16) & 0xff), alpha));
        }
    }
    if (format == QImage::Format_Indexed8)
        return image.convertToFormat(format, Qt::ThresholdDither | Qt::AvoidDither);
    return image.convertToFormat(format);
}

// Patches of a few colours with small variations, so that regions of similar colour
// meet, touch diagonally and enclose each other.
inline QImage patches(int width, int height, QImage::Format format, quint32 seed)
{
    QRandomGenerator random(seed);
    const QRgb palette[] = {qRgb(200, 40, 40), qRgb(40, 200, 40), qRgb(230, 230, 230), qRgb(20, 20, 20)};
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int cell = ((x / 5) * 7 + (y / 4) * 13 + int(random.bounded(3))) % 4;
            const QRgb base = palette[random.bounded(5) == 0 ? random.bounded(4) : cell];
            const int jitter = int(random.bounded(41)) - 20;
            image.setPixel(x, y, qRgba(qBound(0, qRed(base) + jitter, 255), qBound(0, qGreen(base) - jitter, 255),
                                       qBound(0, qBlue(base) + jitter / 2, 255), int(random.bounded(256))));
        }
    }
    return image.convertToFormat(format);
}

// True when both images have the same format and size and every byte of every row's
// pixels is equal (padding at the row ends excluded).
inline bool sameBytes(const QImage& a, const QImage& b)
{
    if (a.format() != b.format() || a.size() != b.size())
        return false;
    const int rowBytes = (a.width() * a.depth() + 7) / 8;
    for (int y = 0; y < a.height(); ++y) {
        if (memcmp(a.constScanLine(y), b.constScanLine(y), size_t(rowBytes)) != 0)
            return false;
    }
    return a.colorTable() == b.colorTable();
}

} // namespace PixelTestImages
