#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

// The JPEG file Qt writes of image, sequential or progressive, colour at
// the writer's usual sampling (4:2:0); empty when it cannot be written.
inline QByteArray jpegOf(const QImage& image, bool progressive)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPEG");
    writer.setProgressiveScanWrite(progressive);
    return writer.write(image) ? bytes : QByteArray();
}

// A small JPEG (16 x 16 pixels of data) whose frame header claims width x
// height: grey or colour, sequential or progressive, colour components at
// the writer's usual sampling or every one at full resolution. Small files
// whose decoding would take far more than their size, for the decode bounds.
inline QByteArray jpegClaiming(int width, int height, bool colour, bool progressive, bool fullSampling = true)
{
    QImage image(16, 16, colour ? QImage::Format_RGB32 : QImage::Format_Grayscale8);
    image.fill(Qt::gray);
    QByteArray bytes = jpegOf(image, progressive);
    const int frame = bytes.indexOf(progressive ? "\xff\xc2" : "\xff\xc0");
    if (frame < 0)
        return QByteArray();
    bytes[frame + 5] = char(height >> 8);
    bytes[frame + 6] = char(height & 0xff);
    bytes[frame + 7] = char(width >> 8);
    bytes[frame + 8] = char(width & 0xff);
    if (fullSampling)
        for (int component = 0; component < bytes[frame + 9]; ++component)
            bytes[frame + 11 + 3 * component] = 0x11;
    return bytes;
}
