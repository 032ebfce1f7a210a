#include "core/PageImageFiles.h"

#include "core/DecodedPageCache.h"
#include "core/ImageFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QVector>
#include <QtConcurrent/QtConcurrentMap>

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <numeric>
#include <vector>

namespace {

// How a picture's rows are laid out in the file.
enum class Rows {
    Rgb,     // 32-bit opaque pixels, packed to 3 bytes each
    Rgba,    // RGBA 8888, straight alpha, as is
    Gray,    // Grayscale8, as is
    Palette, // Indexed8 or Mono with an opaque palette, as is
};

// PNG filter types.
constexpr int kFilterNone = 0;
constexpr int kFilterUp = 2; // each byte minus the byte above it

// A band whose fast stream is below this share of its raw size is clean
// content (rendered text, drawings, flat colour, smooth gradients); a scan's
// sensor noise keeps the share near one half, and even noise of half a grey
// level on white paper above a sixth: there lazy matching would cost several
// times the fast stream.
constexpr int kCleanShareDivisor = 6;
// Between a sixth and this share lie both faint noise and fine clean patterns
// (dithering, hatching), whose repeats lie a period back and so escape run
// lengths: a few rows deflated with matches at any distance tell them apart.
constexpr int kUnsureShareDivisor = 3;
// Raw bytes of that probe: two windows' worth, a small part of a band.
constexpr qint64 kProbeBytes = 64 * 1024;
// The zlib level for clean bands: chains long enough to find the repeats of a
// fine pattern a row or more back (level 5 leaves such a page a quarter
// larger).
constexpr int kCleanLevel = 6;
// Bands are large enough that starting each with an empty window costs little.
constexpr qint64 kMinBandBytes = 512 * 1024;
// Output a clean band's second stream may run ahead of the first before it
// is given up, so a band taken for clean by mistake costs little time.
constexpr qint64 kGiveUpSlack = 32 * 1024;

bool opaquePalette(const QVector<QRgb>& colours)
{
    for (QRgb c : colours) {
        if (qAlpha(c) != 255)
            return false;
    }
    return !colours.isEmpty() && colours.size() <= 256;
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

// The image data of a PNG file: rows with their filter byte, as one zlib
// stream. Bands of rows are deflated side by side; each band but the last
// ends on a byte boundary with a sync flush, so the raw deflate pieces join
// into one valid stream, and their checksums combine. Filters need only the
// row above, which every band can see.
//
// Every band is first deflated the fast way: the Up filter with zlib's
// run-length strategy at level 1, which on scanned noise is as small as
// anything slower. Run lengths find no repeats further back than the byte
// before, so a band that turns out clean is deflated again with the default
// strategy at kCleanLevel, which finds the repeated glyphs, patterns and
// shifted rows; clean content goes through that quickly. Neither filter suits
// every clean page: the Up filter turns shading that changes from row to row
// into repeats (over ten times smaller there), while unfiltered rows keep the
// glyphs and faint noise that the Up filter scrambles (a sixth to a third
// smaller there). So a few rows of a colour or grey band are deflated both
// ways first, and the band goes the way that came out smaller. Palette and
// black-and-white rows hold indices and packed bits, which only the
// unfiltered stream suits. The smaller of the band's streams is kept.
class ImageData
{
public:
    ImageData(const QImage& image, Rows rows)
        : m_image(image), m_rows(rows)
    {
        const qint64 bits = qint64(image.width()) * (rows == Rows::Rgb ? 24 : image.depth());
        m_rowBytes = size_t((bits + 7) / 8);
    }

    // The whole zlib stream; empty when zlib failed.
    QByteArray compress() const
    {
        const int height = m_image.height();
        // Bands of at least 64 rows and kMinBandBytes, a few more than threads
        // to even out the load.
        const qint64 rawBytes = qint64(height) * qint64(m_rowBytes + 1);
        const int bands = int(qBound<qint64>(1, std::min<qint64>(height / 64, rawBytes / kMinBandBytes),
                                             QThread::idealThreadCount() * 2));
        QVector<Band> pieces(bands);
        for (int i = 0; i < bands; ++i) {
            pieces[i].first = int(qint64(height) * i / bands);
            pieces[i].last = int(qint64(height) * (i + 1) / bands);
            pieces[i].final = i + 1 == bands;
        }
        QtConcurrent::blockingMap(pieces, [this](Band& band) { deflateBand(band); });

        QByteArray stream;
        stream.reserve(2 + 4 + std::accumulate(pieces.cbegin(), pieces.cend(), 0,
                                               [](int n, const Band& b) { return n + b.deflated.size(); }));
        stream.append(char(0x78)).append(char(0x01)); // deflate, 32 KB window, fastest
        uLong adler = adler32(0, nullptr, 0);
        for (const Band& band : pieces) {
            if (!band.ok)
                return QByteArray();
            stream.append(band.deflated);
            adler = adler32_combine(adler, band.adler, z_off_t(band.rawBytes));
        }
        for (int shift = 24; shift >= 0; shift -= 8)
            stream.append(char((adler >> shift) & 0xff));
        return stream;
    }

private:
    struct Band {
        int first = 0;
        int last = 0;
        bool final = false;
        bool ok = false;
        QByteArray deflated;
        uLong adler = 0;
        qint64 rawBytes = 0;
    };

    struct Method {
        int filter;
        int level;
        int strategy;
    };

    // The row's bytes as they stand in the file, before filtering.
    void rowBytes(int y, unsigned char* out) const
    {
        const uchar* line = m_image.constScanLine(y);
        if (m_rows != Rows::Rgb) {
            std::memcpy(out, line, m_rowBytes);
            return;
        }
        const auto* px = reinterpret_cast<const QRgb*>(line);
        for (int x = 0, w = m_image.width(); x < w; ++x) {
            *out++ = static_cast<unsigned char>(qRed(px[x]));
            *out++ = static_cast<unsigned char>(qGreen(px[x]));
            *out++ = static_cast<unsigned char>(qBlue(px[x]));
        }
    }

    void deflateBand(Band& band) const
    {
        deflateRows(band, Method{kFilterUp, 1, Z_RLE}, 0);
        if (!band.ok || !looksClean(band))
            return;
        Band clean = band;
        deflateRows(clean, Method{cleanFilter(band), kCleanLevel, Z_DEFAULT_STRATEGY}, band.deflated.size());
        if (clean.ok && clean.deflated.size() < band.deflated.size())
            band = std::move(clean);
    }

    // Rows from the middle of the band, about kProbeBytes of them, as a band
    // of their own.
    Band probeRows(const Band& band) const
    {
        const int rows = band.last - band.first;
        const int count = int(qBound<qint64>(1, kProbeBytes / qint64(m_rowBytes + 1), rows));
        Band probe;
        probe.first = band.first + (rows - count) / 2;
        probe.last = probe.first + count;
        probe.final = true;
        return probe;
    }

    // The filter for a clean band's stream: the one that deflates the probe
    // rows smaller. Palette and black-and-white rows stay unfiltered.
    int cleanFilter(const Band& band) const
    {
        if (m_rows == Rows::Palette)
            return kFilterNone;
        Band up = probeRows(band);
        Band none = up;
        deflateRows(up, Method{kFilterUp, kCleanLevel, Z_DEFAULT_STRATEGY}, 0);
        deflateRows(none, Method{kFilterNone, kCleanLevel, Z_DEFAULT_STRATEGY}, 0);
        return up.ok && (!none.ok || up.deflated.size() < none.deflated.size()) ? kFilterUp : kFilterNone;
    }

    // True when the band's fast stream leaves room for a clean stream to be
    // clearly smaller. In the unsure range, rows from the band's middle,
    // deflated unfiltered at level 1 (matches at any distance, still fast),
    // must come out under half the fast stream's share: faint noise gives
    // about the fast stream's share, a fine pattern a tenth of it.
    bool looksClean(const Band& fast) const
    {
        const qint64 size = fast.deflated.size();
        if (size < fast.rawBytes / kCleanShareDivisor)
            return true;
        if (size >= fast.rawBytes / kUnsureShareDivisor)
            return false;
        Band probe = probeRows(fast);
        deflateRows(probe, Method{kFilterNone, 1, Z_DEFAULT_STRATEGY}, 0);
        return probe.ok && probe.deflated.size() * 2 * fast.rawBytes < size * probe.rawBytes;
    }

    // Deflates the band's rows into band.deflated. With `giveUpAbove` set,
    // stops with band.ok false once the output runs clearly past that size
    // for the share of rows done.
    void deflateRows(Band& band, Method method, qint64 giveUpAbove) const
    {
        band.ok = false;
        band.deflated.clear();
        band.rawBytes = 0;
        z_stream z{};
        if (deflateInit2(&z, method.level, Z_DEFLATED, -15, 8, method.strategy) != Z_OK)
            return;
        std::vector<unsigned char> above(m_rowBytes, 0), current(m_rowBytes), filtered(m_rowBytes + 1);
        if (band.first > 0)
            rowBytes(band.first - 1, above.data());
        std::vector<unsigned char> out(deflateBound(&z, uLong(m_rowBytes + 1)) + 64);
        band.adler = adler32(0, nullptr, 0);
        const int rows = band.last - band.first;
        bool ok = true;
        for (int y = band.first; y < band.last && ok; ++y) {
            rowBytes(y, current.data());
            filtered[0] = static_cast<unsigned char>(method.filter);
            if (method.filter == kFilterUp) {
                for (size_t i = 0; i < m_rowBytes; ++i)
                    filtered[i + 1] = static_cast<unsigned char>(current[i] - above[i]);
                std::swap(above, current);
            } else {
                std::memcpy(filtered.data() + 1, current.data(), m_rowBytes);
            }
            band.adler = adler32(band.adler, filtered.data(), uInt(filtered.size()));
            band.rawBytes += qint64(filtered.size());
            const bool lastRow = y + 1 == band.last;
            const int flush = !lastRow ? Z_NO_FLUSH : band.final ? Z_FINISH : Z_SYNC_FLUSH;
            z.next_in = filtered.data();
            z.avail_in = uInt(filtered.size());
            do {
                z.next_out = out.data();
                z.avail_out = uInt(out.size());
                const int rc = deflate(&z, flush);
                if (rc == Z_STREAM_ERROR) {
                    ok = false;
                    break;
                }
                band.deflated.append(reinterpret_cast<const char*>(out.data()), int(out.size() - z.avail_out));
            } while (z.avail_out == 0 || z.avail_in > 0);
            if (giveUpAbove > 0 && band.deflated.size() > giveUpAbove * (y + 1 - band.first) / rows + kGiveUpSlack)
                ok = false;
        }
        deflateEnd(&z);
        band.ok = ok;
    }

    const QImage& m_image;
    Rows m_rows;
    size_t m_rowBytes = 0;
};

struct Sink {
    QFile* file = nullptr;
};

void writeData(png_structp png, png_bytep data, size_t length)
{
    auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
    if (sink->file->write(reinterpret_cast<const char*>(data), qint64(length)) != qint64(length))
        png_error(png, "write failed");
}

void flushData(png_structp) {}

void onError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

// libpng writes the signature and the chunks; the image data comes ready
// compressed. Everything between setjmp and a possible longjmp is plain data,
// so no destructor is skipped when libpng reports an error.
bool writeChunks(png_structp png, png_infop info, const QImage& image, Rows rows, const png_color* palette,
                 int paletteSize, const char* data, size_t dataSize)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    int colourType = PNG_COLOR_TYPE_RGB;
    int depth = 8;
    switch (rows) {
    case Rows::Rgb: colourType = PNG_COLOR_TYPE_RGB; break;
    case Rows::Rgba: colourType = PNG_COLOR_TYPE_RGB_ALPHA; break;
    case Rows::Gray: colourType = PNG_COLOR_TYPE_GRAY; break;
    case Rows::Palette:
        colourType = PNG_COLOR_TYPE_PALETTE;
        depth = image.depth() == 1 ? 1 : 8;
        break;
    }
    png_set_IHDR(png, info, png_uint_32(image.width()), png_uint_32(image.height()), depth, colourType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    if (rows == Rows::Palette)
        png_set_PLTE(png, info, palette, paletteSize);
    if (image.dotsPerMeterX() > 0 && image.dotsPerMeterY() > 0)
        png_set_pHYs(png, info, png_uint_32(image.dotsPerMeterX()), png_uint_32(image.dotsPerMeterY()),
                     PNG_RESOLUTION_METER);
    png_write_info(png, info);
    const size_t chunk = size_t(1) << 20;
    for (size_t at = 0; at < dataSize; at += chunk)
        png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"),
                        reinterpret_cast<png_const_bytep>(data + at), std::min(chunk, dataSize - at));
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
    return true;
}

} // namespace

bool writeFastPng(const QImage& source, const QString& path)
{
    if (source.isNull())
        return false;
    QImage image = source;
    Rows rows = Rows::Rgb;
    switch (image.format()) {
    case QImage::Format_RGB32:
        break;
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        rows = Rows::Rgba;
        image = image.convertToFormat(QImage::Format_RGBA8888);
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
        image = image.convertToFormat(QImage::Format_RGB32);
        break;
    default:
        // 16-bit channels and the rarer layouts: Qt's writer keeps them exact.
        return source.save(path, "PNG");
    }
    if (image.isNull())
        return false;

    const QByteArray data = ImageData(image, rows).compress();
    if (data.isEmpty())
        return false;
    std::vector<png_color> palette;
    if (rows == Rows::Palette) {
        for (QRgb c : image.colorTable())
            palette.push_back(png_color{png_byte(qRed(c)), png_byte(qGreen(c)), png_byte(qBlue(c))});
    }

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    if (png && info) {
        Sink sink{&file};
        png_set_write_fn(png, &sink, writeData, flushData);
        ok = writeChunks(png, info, image, rows, palette.data(), int(palette.size()), data.constData(),
                         size_t(data.size()));
    }
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    return file.flush() && ok && file.error() == QFileDevice::NoError;
}

bool writePageImage(const QImage& image, const QString& path)
{
    // A page file made here that could not be written whole (a full disk) is
    // removed, so that no half-written page is left to pass for one.
    const QFileInfo target(path);
    const bool fresh = !target.exists() && !target.isSymLink();
    const bool png = target.suffix().compare(QLatin1String("png"), Qt::CaseInsensitive) == 0;
    // Qt's writers report success even where the file's last writes failed;
    // other formats go through the checked writer.
    const bool written = png ? writeFastPng(image, path) : writeImageFileSafely(image, path, writableFormatOf(path));
    if (!written && fresh)
        QFile::remove(path);
    if (written && png && decodesAsWritten(image))
        DecodedPageCache::instance().insert(path, image);
    return written;
}
