/*
 * Writes scanned page pictures to disk, with a fast libpng encoder for PNG paths and Qt's own
 * writer for everything else. writeFastPng maps the QImage format to one of the Rows layouts,
 * converting where needed. It then runs encode between setjmp and libpng's error longjmp, and
 * writes the bytes through Sink into a QFile. writePageImage picks the writer by suffix and hands
 * DecodedPageCache the picture only when reading the PNG back would give it exactly.
 */
#include "documents/PageImageFiles.h"

#include "documents/DecodedPageCache.h"

#include <QFile>
#include <QFileInfo>
#include <QVector>

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <vector>

namespace {

// How a picture's rows are handed to libpng.
enum class Rows {
    Rgb,     // 32-bit opaque pixels, packed to 3 bytes each
    Rgba,    // RGBA 8888, straight alpha, as is
    Gray,    // Grayscale8, as is
    Palette, // Indexed8 or Mono with an opaque palette, as is
};

// Carries the open file to writeData through libpng's io pointer.
struct Sink {
    QFile* file = nullptr;
};

void writeData(png_structp png, png_bytep data, size_t length)
{
    auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
    // A short write raises png_error, which reaches onError and jumps back to encode's setjmp, so
    // encode returns false.
    if (sink->file->write(reinterpret_cast<const char*>(data), qint64(length)) != qint64(length))
        png_error(png, "write failed");
}

void flushData(png_structp) {}

void onError(png_structp png, png_const_charp)
{
    // libpng requires an error handler never to return, so control goes back to the setjmp in
    // encode.
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

bool opaquePalette(const QVector<QRgb>& colours)
{
    for (QRgb c : colours) {
        if (qAlpha(c) != 255)
            return false;
    }
    // A PNG palette holds 1 to 256 entries, so an empty or larger table cannot be written as one.
    return !colours.isEmpty() && colours.size() <= 256;
}

// Everything between setjmp and a possible longjmp is plain data, so no
// destructor is skipped when libpng reports an error.
bool encode(png_structp png, png_infop info, const QImage& image, Rows rows, png_bytep rowBuffer,
            const png_color* palette, int paletteSize)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    const png_uint_32 width = png_uint_32(image.width());
    const png_uint_32 height = png_uint_32(image.height());
    int colourType = PNG_COLOR_TYPE_RGB;
    int depth = 8;
    switch (rows) {
    case Rows::Rgb: colourType = PNG_COLOR_TYPE_RGB; break;
    case Rows::Rgba: colourType = PNG_COLOR_TYPE_RGB_ALPHA; break;
    case Rows::Gray: colourType = PNG_COLOR_TYPE_GRAY; break;
    case Rows::Palette:
        colourType = PNG_COLOR_TYPE_PALETTE;
        // Format_Mono packs the leftmost pixel in the high bit, as PNG's 1-bit rows do, so its
        // scanlines go out unchanged.
        depth = image.depth() == 1 ? 1 : 8;
        break;
    }
    png_set_IHDR(png, info, width, height, depth, colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    if (rows == Rows::Palette)
        png_set_PLTE(png, info, palette, paletteSize);
    if (image.dotsPerMeterX() > 0 && image.dotsPerMeterY() > 0)
        png_set_pHYs(png, info, png_uint_32(image.dotsPerMeterX()), png_uint_32(image.dotsPerMeterY()),
                     PNG_RESOLUTION_METER);
    // Speed is traded for size: level 1 with run-length matching and the Up filter, through a 1
    // MiB compression buffer.
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_RLE);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_compression_buffer_size(png, 1 << 20);
    png_write_info(png, info);
    for (png_uint_32 y = 0; y < height; ++y) {
        const uchar* line = image.constScanLine(int(y));
        // RGB32 words hold an unused top byte, so each pixel is repacked to 3 bytes, e.g. width
        // 100 fills 300 bytes of rowBuffer.
        if (rows == Rows::Rgb) {
            const auto* px = reinterpret_cast<const QRgb*>(line);
            png_bytep out = rowBuffer;
            for (png_uint_32 x = 0; x < width; ++x) {
                *out++ = png_byte(qRed(px[x]));
                *out++ = png_byte(qGreen(px[x]));
                *out++ = png_byte(qBlue(px[x]));
            }
            png_write_row(png, rowBuffer);
        } else {
            // These scanlines already have PNG's byte layout; libpng reads only the row's width,
            // so Qt's row padding is ignored.
            png_write_row(png, const_cast<png_bytep>(line));
        }
    }
    png_write_end(png, info);
    return true;
}

// True when reading the PNG file back gives this very picture, format
// included; only such pictures may stand in for their file.
bool decodesAsWritten(const QImage& image)
{
    switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_Grayscale8:
        return true;
    case QImage::Format_Indexed8:
    case QImage::Format_Mono:
        return opaquePalette(image.colorTable());
    default:
        return false;
    }
}

} // namespace

bool writeFastPng(const QImage& source, const QString& path)
{
    if (source.isNull())
        return false;
    // Conversions below replace this copy and leave source as given.
    QImage image = source;
    Rows rows = Rows::Rgb;
    switch (image.format()) {
    case QImage::Format_RGB32:
        rows = Rows::Rgb;
        break;
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        if (image.hasAlphaChannel()) {
            rows = Rows::Rgba;
            // RGBA8888 keeps R, G, B, A in byte order with straight alpha, so premultiplied pixels
            // are unpremultiplied here.
            image = image.convertToFormat(QImage::Format_RGBA8888);
        }
        break;
    case QImage::Format_Grayscale8:
        rows = Rows::Gray;
        break;
    case QImage::Format_Indexed8:
    case QImage::Format_Mono:
        if (!opaquePalette(image.colorTable()))
            return source.save(path, "PNG");
        rows = Rows::Palette;
        break;
    case QImage::Format_RGB888:
    case QImage::Format_RGB16:
    case QImage::Format_RGB666:
    case QImage::Format_RGB555:
    case QImage::Format_RGB444:
    case QImage::Format_RGBX8888:
        // These layouts take the Rgb path once widened to 32-bit pixels.
        image = image.convertToFormat(QImage::Format_RGB32);
        break;
    case QImage::Format_MonoLSB:
        // The LSB-first bit order does not match PNG's, so the image is repacked MSB-first before
        // the palette path.
        image = image.convertToFormat(QImage::Format_Mono);
        if (!opaquePalette(image.colorTable()))
            return source.save(path, "PNG");
        rows = Rows::Palette;
        break;
    default:
        // 16-bit channels and the rarer layouts: Qt's writer keeps them exact.
        return source.save(path, "PNG");
    }
    // A failed conversion yields a null image.
    if (image.isNull())
        return false;

    std::vector<png_color> palette;
    if (rows == Rows::Palette) {
        for (QRgb c : image.colorTable())
            palette.push_back(png_color{png_byte(qRed(c)), png_byte(qGreen(c)), png_byte(qBlue(c))});
    }
    // Only the Rgb path uses this buffer; it is sized at 3 bytes per pixel.
    std::vector<png_byte> rowBuffer(size_t(image.width()) * 3);

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    if (png && info) {
        Sink sink{&file};
        png_set_write_fn(png, &sink, writeData, flushData);
        ok = encode(png, info, image, rows, rowBuffer.data(), palette.data(), int(palette.size()));
    }
    // Whichever struct was not created is passed as null, so only what exists is freed.
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    // flush runs first so that buffered bytes reach the file before its error state is checked.
    return file.flush() && ok && file.error() == QFileDevice::NoError;
}

bool writePageImage(const QImage& image, const QString& path)
{
    // The suffix is compared case-insensitively, e.g. "p.PNG" takes the fast writer, while "p.jpg"
    // leaves the format to Qt's suffix lookup.
    const bool png = QFileInfo(path).suffix().compare(QLatin1String("png"), Qt::CaseInsensitive) == 0;
    const bool written = png ? writeFastPng(image, path) : image.save(path);
    // Only a written PNG that decodes to this same picture is cached under its path.
    if (written && png && decodesAsWritten(image))
        DecodedPageCache::instance().insert(path, image);
    return written;
}
