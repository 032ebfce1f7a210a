#include "core/ImageFilesDecodeBytes.h"

#include <QFile>
#include <QIODevice>
#include <QImage>
#include <QImageReader>
#include <QPixelFormat>
#include <QVector>
#include <QtEndian>

#include <algorithm>
#include <limits>

namespace {

constexpr qint64 kUncountable = std::numeric_limits<qint64>::max();

qint64 saturatingProduct(qint64 a, qint64 b)
{
    if (a <= 0 || b <= 0)
        return 0;
    return a > kUncountable / b ? kUncountable : a * b;
}

qint64 saturatingSum(qint64 a, qint64 b)
{
    return a > kUncountable - b ? kUncountable : a + b;
}

// A QImage of that size and format; rows are padded to 32 bits. A format the
// header does not tell is counted at 8 bytes a pixel, the widest that Qt's
// decoders make (16-bit PNG).
qint64 pictureBytes(const QSize& size, QImage::Format format)
{
    if (size.isEmpty())
        return 0;
    const qint64 bits = format == QImage::Format_Invalid ? 64 : QImage::toPixelFormat(format).bitsPerPixel();
    const qint64 rowBytes = (saturatingProduct(size.width(), bits) + 31) / 32 * 4;
    return saturatingProduct(rowBytes, size.height());
}

quint16 bigEndian16(const QByteArray& bytes, int at)
{
    return qFromBigEndian<quint16>(bytes.constData() + at);
}

quint16 littleEndian16(const QByteArray& bytes, int at)
{
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}

} // namespace

qint64 jpegCoefficientBytes(QIODevice& stream)
{
    if (stream.read(2) != QByteArray("\xff\xd8", 2))
        return 0;
    struct Sampling {
        int h;
        int v;
    };
    QVector<Sampling> components;
    int width = 0;
    int height = 0;
    bool progressive = false;
    int scanComponents = -1;
    char c = 0;
    while (scanComponents < 0 && stream.getChar(&c)) {
        if (uchar(c) != 0xff)
            continue; // libjpeg skips stray bytes between markers
        while (uchar(c) == 0xff)
            if (!stream.getChar(&c))
                return 0;
        const uchar code = uchar(c);
        if (code == 0x00 || code == 0x01 || code == 0xd8 || (code >= 0xd0 && code <= 0xd7))
            continue; // no segment follows
        if (code == 0xd9)
            break;
        const QByteArray length = stream.read(2);
        if (length.size() < 2)
            break;
        // libjpeg skips application, comment and DNL segments by their
        // length, one below 2 as empty (it reads on right after the length);
        // any other segment that short it refuses.
        const bool skipped = (code >= 0xe0 && code <= 0xef) || code == 0xfe || code == 0xdc;
        if (bigEndian16(length, 0) < 2 && !skipped)
            break;
        const int bodyLength = std::max(bigEndian16(length, 0) - 2, 0);
        const bool frame = code >= 0xc0 && code <= 0xcf && code != 0xc4 && code != 0xc8 && code != 0xcc;
        if (code == 0xda) {
            if (stream.getChar(&c))
                scanComponents = uchar(c);
            break;
        }
        if (frame && components.isEmpty()) {
            const QByteArray body = stream.read(bodyLength);
            if (body.size() < 6)
                break;
            height = bigEndian16(body, 1);
            width = bigEndian16(body, 3);
            const int count = uchar(body[5]);
            for (int i = 0; i < count && 6 + 3 * i + 2 < body.size(); ++i) {
                const uchar factors = uchar(body[6 + 3 * i + 1]);
                // libjpeg refuses factors outside 1 to 4; they only bound the count here.
                components.append({std::clamp(factors >> 4, 1, 4), std::clamp(factors & 0x0f, 1, 4)});
            }
            progressive = code == 0xc2 || code == 0xc6 || code == 0xca || code == 0xce;
        } else if (stream.bytesAvailable() < bodyLength || !stream.seek(stream.pos() + bodyLength)) {
            break; // the segment runs past the end: nothing follows it
        }
    }
    const bool severalScans = progressive || (scanComponents >= 0 && scanComponents < components.size());
    if (!severalScans)
        return 0;
    int hMax = 1;
    int vMax = 1;
    for (const Sampling& s : components) {
        hMax = std::max(hMax, s.h);
        vMax = std::max(vMax, s.v);
    }
    const auto blocks = [](qint64 pixels, int factor, int maxFactor) {
        const qint64 count = (pixels * factor + maxFactor * 8 - 1) / (maxFactor * 8);
        return (count + factor - 1) / factor * factor;
    };
    qint64 bytes = 0;
    for (const Sampling& s : components)
        bytes += blocks(width, s.h, hMax) * blocks(height, s.v, vMax) * 64 * 2;
    return bytes;
}

namespace {

// Qt's GIF reader draws the first frame on a picture of the logical screen's
// size (the frame's own extent only when the screen says 0), whatever size
// the frame has, and keeps a second copy of the frame's area on the screen
// when the frame is to be restored to the previous picture (disposal 3).
DecodeDemand gifDemand(QFile& file)
{
    const QByteArray screen = file.read(13);
    if (screen.size() < 13)
        return {};
    const uchar flags = uchar(screen[10]);
    if ((flags & 0x80) && !file.seek(file.pos() + (3 << ((flags & 7) + 1))))
        return {};
    bool restoresPrevious = false;
    char c = 0;
    while (file.getChar(&c)) {
        if (c == ',') {
            const QByteArray frame = file.read(8);
            if (frame.size() < 8)
                return {};
            const int width = littleEndian16(frame, 4);
            const int height = littleEndian16(frame, 6);
            const int screenWidth = littleEndian16(screen, 6) ? littleEndian16(screen, 6) : littleEndian16(frame, 0) + width;
            const int screenHeight = littleEndian16(screen, 8) ? littleEndian16(screen, 8) : littleEndian16(frame, 2) + height;
            DecodeDemand demand;
            demand.size = QSize(screenWidth, screenHeight);
            demand.bytes = pictureBytes(demand.size, QImage::Format_ARGB32);
            if (restoresPrevious)
                demand.bytes += pictureBytes(QSize(std::min(width, screenWidth), std::min(height, screenHeight)),
                                             QImage::Format_RGB32);
            return demand;
        }
        if (c != '!')
            return {}; // the trailer, or a block Qt's reader stops at
        char label = 0;
        if (!file.getChar(&label))
            return {};
        // Qt takes the disposal from the first byte of a control extension's
        // first block; an empty one leaves it to whatever the reader held, so
        // it counts as a restore.
        bool firstBlock = true;
        char blockSize = 0;
        while (file.getChar(&blockSize)) {
            const QByteArray block = file.read(uchar(blockSize));
            if (uchar(label) == 0xf9 && firstBlock && (block.isEmpty() || ((uchar(block[0]) >> 2) & 7) == 3))
                restoresPrevious = true;
            firstBlock = false;
            if (block.isEmpty())
                break;
        }
    }
    return {};
}

// Qt's icon reader gives the first directory entry. When that entry holds a
// PNG, the reader takes it into memory whole, at the byte count the entry
// claims whatever the file holds, then decodes the PNG at the PNG's own size
// (the entry's size says at most 256 x 256). False when the first entry
// holds no PNG.
bool iconPngDemand(QFile& file, DecodeDemand* demand)
{
    const QByteArray directory = file.read(6 + 16);
    const bool icon = directory.size() == 6 + 16 && directory.startsWith(QByteArray("\0\0", 2))
        && (directory.mid(2, 2) == QByteArray("\1\0", 2) || directory.mid(2, 2) == QByteArray("\2\0", 2));
    if (!icon)
        return false;
    const qint64 claim = qFromLittleEndian<quint32>(directory.constData() + 6 + 8);
    const qint64 offset = qFromLittleEndian<quint32>(directory.constData() + 6 + 12);
    if (!file.seek(offset) || file.peek(8) != QByteArray("\x89PNG\r\n\x1a\n"))
        return false;
    // An entry's bytes lie inside its file: a writer that gets the count a
    // little wrong still claims less than the whole file.
    if (claim > file.size()) {
        demand->broken = QString("Icon entry claims %1 bytes, more than its file holds").arg(claim);
        return true;
    }
    QImageReader png(&file, "png");
    demand->size = png.size();
    demand->bytes = saturatingSum(claim, pictureBytes(demand->size, png.imageFormat()));
    return true;
}

} // namespace

bool isPagePictureFormat(const QByteArray& format)
{
    static const QList<QByteArray> raster = {"bmp", "cur", "gif", "ico", "jpeg", "jpg", "pbm", "pgm", "png", "ppm", "xbm", "xpm"};
    return raster.contains(format);
}

DecodeDemand decodeDemandOf(QImageReader& reader)
{
    const QByteArray format = reader.format();
    QFile file(reader.fileName());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    if (format == "gif")
        return gifDemand(file);
    DecodeDemand demand;
    if ((format == "ico" || format == "cur") && iconPngDemand(file, &demand))
        return demand;
    file.seek(0);
    demand.size = reader.size();
    // A BMP stored top-down says so by a negative height, which Qt's reader
    // passes on as the size; the picture it gives is the height's magnitude.
    if (format == "bmp" && demand.size.height() < 0 && demand.size.height() > std::numeric_limits<int>::min())
        demand.size.setHeight(-demand.size.height());
    demand.bytes = pictureBytes(demand.size, reader.imageFormat());
    if (format == "jpeg" || format == "jpg")
        demand.bytes = saturatingSum(demand.bytes, jpegCoefficientBytes(file));
    return demand;
}
