#pragma once

// Clean synthetic pages shared by the page file tests and the benchmark that
// times the same writer.

#include <QImage>

// Clean shading that changes across the page and steps from row to row, as a
// program draws a background: its repeats show only after the Up filter.
inline QImage shadingPattern(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            row[x] = qRgb((x / 10 + y / 16) & 255, (x / 13) & 255, (y / 14) & 255);
    }
    return image;
}
