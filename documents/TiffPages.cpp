#include "documents/TiffPages.h"

#include "documents/DocumentPageRun.h"
#include "core/ImageFilesDecodeBytes.h"
#include "core/InputLimits.h"

#include <QBuffer>
#include <QDebug>
#include <QFile>
#include <QImage>

#include <tiffio.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <type_traits>
#include <unistd.h>
#include <utility>
#include <vector>

TiffPageWriter::~TiffPageWriter()
{
    close();
}

bool TiffPageWriter::open(QFileDevice* file)
{
    close();
    m_pages = 0;
    // The library closes the descriptor it is given; the device keeps its own.
    const int fd = file->handle() >= 0 ? ::dup(file->handle()) : -1;
    if (fd < 0)
        return false;
    m_tif = TIFFFdOpen(fd, file->fileName().toUtf8().constData(), "w");
    if (!m_tif)
        ::close(fd);
    return m_tif != nullptr;
}

bool TiffPageWriter::writePage(const QImage& source)
{
    if (!m_tif)
        return false;
    // The directory of the previous page is written only now, so that the
    // last one is left to close().
    if (m_pages > 0 && !TIFFWriteDirectory(m_tif))
        return false;
    ++m_pages;

    const QImage image = source.convertToFormat(QImage::Format_RGBA8888);
    if (image.isNull())
        return false;
    const uint32_t width = static_cast<uint32_t>(image.width());
    const uint32_t height = static_cast<uint32_t>(image.height());
    TIFFSetField(m_tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(m_tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(m_tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    // The fourth sample is the straight alpha of RGBA 8888: declared, so that
    // readers need not guess it.
    const uint16_t alpha = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(m_tif, TIFFTAG_EXTRASAMPLES, 1, &alpha);
    TIFFSetField(m_tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(m_tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(m_tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(m_tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(m_tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(m_tif, TIFFTAG_ROWSPERSTRIP, 1);

    // The codec may scribble on the buffer it is given, so rows are copied
    // into one buffer rather than passed straight from the image.
    const tmsize_t lineSize = TIFFScanlineSize(m_tif);
    if (lineSize < static_cast<tmsize_t>(width) * 4)
        return false;
    std::vector<unsigned char> line(static_cast<size_t>(lineSize));
    for (uint32_t row = 0; row < height; ++row) {
        std::memcpy(line.data(), image.constScanLine(static_cast<int>(row)), size_t(width) * 4);
        if (TIFFWriteScanline(m_tif, line.data(), row, 0) < 0)
            return false;
    }
    return true;
}

bool TiffPageWriter::close()
{
    if (!m_tif)
        return true;
    TIFF* tif = std::exchange(m_tif, nullptr);
    // TIFFClose reports nothing; flushing first tells whether the last
    // directory reached the file.
    const bool ok = TIFFFlush(tif) != 0;
    TIFFClose(tif);
    return ok;
}

namespace {

void flipRows(QImage& image)
{
    const int bytes = image.bytesPerLine();
    std::vector<uchar> tmp(static_cast<size_t>(bytes));
    for (int top = 0, bottom = image.height() - 1; top < bottom; ++top, --bottom) {
        uchar* a = image.scanLine(top);
        uchar* b = image.scanLine(bottom);
        std::memcpy(tmp.data(), a, size_t(bytes));
        std::memcpy(a, b, size_t(bytes));
        std::memcpy(b, tmp.data(), size_t(bytes));
    }
}

// How the library's RGBA interface hands out the current directory's pixels.
// It premultiplies unassociated alpha, except in interleaved 8-bit grey with
// alpha, which it passes on as stored.
QImage::Format rgbaFormat(TIFF* tif)
{
    uint16_t photometric = 0;
    uint16_t planar = 0;
    uint16_t bits = 0;
    uint16_t samples = 0;
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    const bool straight = grey && planar == PLANARCONFIG_CONTIG && bits == 8 && samples == 2 && extraCount == 1
        && extra && extra[0] == EXTRASAMPLE_UNASSALPHA;
    return straight ? QImage::Format_RGBA8888 : QImage::Format_RGBA8888_Premultiplied;
}

// RGBA 8888 is exactly the library's packed ABGR words on a little-endian
// machine, and its rows have no padding.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "packed RGBA words assumed little-endian");

// A page reduced by a whole factor: each pixel the mean of a factor x factor
// block, premultiplied. Rows may come in any order and in pieces; a reduced
// row is summed only while its rows are arriving, so memory stays at the
// reduced picture plus the rows in progress.
class ReducedPage
{
public:
    ReducedPage(uint32_t width, uint32_t height, uint32_t factor, bool straightAlpha)
        : m_width(width)
        , m_height(height)
        , m_factor(factor)
        , m_straightAlpha(straightAlpha)
        , m_image(int((width + factor - 1) / factor), int((height + factor - 1) / factor),
                  QImage::Format_RGBA8888_Premultiplied)
    {
        m_image.fill(Qt::transparent);
    }

    bool isNull() const { return m_image.isNull(); }

    // rows rows of width packed ABGR pixels, width apart, the first at (x, y),
    // the next ones at rows y + step, y + 2 * step...
    void add(uint32_t x, uint32_t y, int step, uint32_t width, uint32_t rows, const uint32_t* pixels)
    {
        for (uint32_t i = 0; i < rows; ++i) {
            const int64_t row = int64_t(y) + int64_t(step) * i;
            if (row < 0 || row >= int64_t(m_height) || x >= m_width)
                continue;
            addRow(x, uint32_t(row), qMin(width, m_width - x), pixels + size_t(i) * width);
        }
    }

    // The reduced page; blocks that never fully arrived count what is missing
    // as transparent.
    QImage finish()
    {
        while (!m_sums.empty())
            emitRow(m_sums.begin()->first);
        return m_image;
    }

private:
    // A reduced row in progress: per column of the page, red and blue, and
    // green and alpha, summed down its rows in 16-bit lanes, which at most 17
    // rows cannot overflow.
    struct Sums
    {
        std::vector<uint32_t> redBlue;
        std::vector<uint32_t> greenAlpha;
        uint64_t pixels = 0;
    };

    uint32_t rowsIn(uint32_t reducedRow) const { return qMin(m_factor, m_height - reducedRow * m_factor); }

    static uint32_t premultiplied(uint32_t pixel)
    {
        const uint32_t alpha = pixel >> 24;
        const auto times = [alpha](uint32_t value) { return (value * alpha + 127) / 255; };
        return times(pixel & 0xff) | times(pixel >> 8 & 0xff) << 8 | times(pixel >> 16 & 0xff) << 16 | alpha << 24;
    }

    void addRow(uint32_t x, uint32_t row, uint32_t width, const uint32_t* pixels)
    {
        const uint32_t reducedRow = row / m_factor;
        Sums& sums = m_sums[reducedRow];
        if (sums.redBlue.empty()) {
            if (m_spare.empty()) {
                sums.redBlue.assign(m_width, 0);
                sums.greenAlpha.assign(m_width, 0);
            } else {
                sums = std::move(m_spare.back());
                m_spare.pop_back();
            }
        }
        uint32_t* redBlue = sums.redBlue.data() + x;
        uint32_t* greenAlpha = sums.greenAlpha.data() + x;
        if (m_straightAlpha) {
            for (uint32_t i = 0; i < width; ++i) {
                const uint32_t pixel = premultiplied(pixels[i]);
                redBlue[i] += pixel & 0x00ff00ff;
                greenAlpha[i] += pixel >> 8 & 0x00ff00ff;
            }
        } else {
            // Four pixels at a time: most of a large page's reading time.
            using Four = uint32_t __attribute__((vector_size(16)));
            uint32_t i = 0;
            for (; i + 4 <= width; i += 4) {
                Four pixel, sumRedBlue, sumGreenAlpha;
                std::memcpy(&pixel, pixels + i, sizeof pixel);
                std::memcpy(&sumRedBlue, redBlue + i, sizeof pixel);
                std::memcpy(&sumGreenAlpha, greenAlpha + i, sizeof pixel);
                sumRedBlue += pixel & 0x00ff00ff;
                sumGreenAlpha += pixel >> 8 & 0x00ff00ff;
                std::memcpy(redBlue + i, &sumRedBlue, sizeof pixel);
                std::memcpy(greenAlpha + i, &sumGreenAlpha, sizeof pixel);
            }
            for (; i < width; ++i) {
                redBlue[i] += pixels[i] & 0x00ff00ff;
                greenAlpha[i] += pixels[i] >> 8 & 0x00ff00ff;
            }
        }
        sums.pixels += width;
        if (sums.pixels >= uint64_t(rowsIn(reducedRow)) * m_width)
            emitRow(reducedRow);
    }

    // Division by a divisor below 2^16 of numerators below 2^26, by a
    // multiplication: a reduced row divides by the same block size throughout.
    class Divider
    {
    public:
        explicit Divider(uint32_t divisor)
        {
            while ((1u << m_log) < divisor)
                ++m_log;
            m_multiplier = ((uint64_t(1) << (26 + m_log)) + divisor - 1) / divisor;
        }
        uint32_t operator()(uint32_t numerator) const { return uint32_t((numerator * m_multiplier) >> (26 + m_log)); }

    private:
        int m_log = 0;
        uint64_t m_multiplier = 0;
    };

    void emitRow(uint32_t reducedRow)
    {
        auto found = m_sums.find(reducedRow);
        Sums& sums = found->second;
        const uint32_t* redBlue = sums.redBlue.data();
        const uint32_t* greenAlpha = sums.greenAlpha.data();
        uchar* out = m_image.scanLine(int(reducedRow));
        const uint32_t rows = rowsIn(reducedRow);
        const Divider divide(rows * m_factor);
        // Up to 16 x 16 pixels, a block's lanes can be summed whole.
        const bool wholeLanes = m_factor <= 16;
        for (uint32_t column = 0; column < m_width; out += 4) {
            const uint32_t end = qMin(m_width, column + m_factor);
            const uint32_t count = rows * (end - column);
            uint32_t sum[4] = {count / 2, count / 2, count / 2, count / 2};
            if (wholeLanes) {
                uint32_t blockRedBlue = 0;
                uint32_t blockGreenAlpha = 0;
                for (; column < end; ++column) {
                    blockRedBlue += redBlue[column];
                    blockGreenAlpha += greenAlpha[column];
                }
                sum[0] += blockRedBlue & 0xffff;
                sum[1] += blockGreenAlpha & 0xffff;
                sum[2] += blockRedBlue >> 16;
                sum[3] += blockGreenAlpha >> 16;
            } else {
                for (; column < end; ++column) {
                    sum[0] += redBlue[column] & 0xffff;
                    sum[1] += greenAlpha[column] & 0xffff;
                    sum[2] += redBlue[column] >> 16;
                    sum[3] += greenAlpha[column] >> 16;
                }
            }
            if (count == rows * m_factor) {
                for (int c = 0; c < 4; ++c)
                    out[c] = uchar(divide(sum[c]));
            } else {
                for (int c = 0; c < 4; ++c)
                    out[c] = uchar(sum[c] / count);
            }
        }
        // Kept for the next reduced row: a fresh one would be a fresh allocation.
        std::fill(sums.redBlue.begin(), sums.redBlue.end(), 0);
        std::fill(sums.greenAlpha.begin(), sums.greenAlpha.end(), 0);
        sums.pixels = 0;
        m_spare.push_back(std::move(sums));
        m_sums.erase(found);
    }

    const uint32_t m_width;
    const uint32_t m_height;
    const uint32_t m_factor;
    const bool m_straightAlpha;
    QImage m_image;
    std::map<uint32_t, Sums> m_sums;
    std::vector<Sums> m_spare;
};

// Pixels converted at a time, so that a strip or tile of any size passes
// through a small buffer.
constexpr size_t kBandPixels = 1 << 16;

// The library's RGBA reader with put routines of ours (its documented way to
// take the pixels elsewhere): each has the library's own routine convert a
// few rows at a time into a small buffer and hands them to the reduced page.
// The reader touches its raster only through the put routines and when it
// mirrors rows in place, which the requested orientation rules out; so the
// raster is never written and need not exist.
struct BandReader
{
    TIFFRGBAImage image; // first, so that the library's pointer leads back here
    union {
        tileContigRoutine contig;
        tileSeparateRoutine separate;
    } libraryPut;
    // Rows are converted in groups: one row, or one row of sampling blocks
    // where YCbCr is stored subsampled; groupBytes is the source's size of
    // a group.
    uint32_t groupRows;
    tmsize_t groupBytes;
    std::vector<uint32_t>* buffer;
    ReducedPage* page;

    static BandReader& of(TIFFRGBAImage* image) { return *reinterpret_cast<BandReader*>(image); }

    uint32_t rowsAtOnce(uint32_t width, uint32_t rows) const
    {
        const uint64_t groupPixels = uint64_t(qMax<uint32_t>(width, 1)) * groupRows;
        return uint32_t(qMin<uint64_t>(rows, qMax<uint64_t>(1, kBandPixels / groupPixels) * groupRows));
    }

    tmsize_t sourceOffset(uint32_t rowsDone) const { return tmsize_t(rowsDone / groupRows) * groupBytes; }

    uint32_t* bufferFor(uint32_t width, uint32_t rows)
    {
        buffer->resize(size_t(width) * rows);
        return buffer->data();
    }

    // The library's routines step from row to row by width + toskew words in
    // the raster: downwards, or upwards when the rows are stored bottom first.
    static int stepOf(uint32_t width, int32_t toskew) { return int64_t(width) + toskew < 0 ? -1 : 1; }

    static void putContig(TIFFRGBAImage* image, uint32_t*, uint32_t x, uint32_t y, uint32_t width, uint32_t rows,
                          int32_t fromskew, int32_t toskew, unsigned char* source)
    {
        BandReader& self = of(image);
        const int step = stepOf(width, toskew);
        for (uint32_t done = 0; done < rows;) {
            const uint32_t now = self.rowsAtOnce(width, rows - done);
            const uint32_t row = uint32_t(int64_t(y) + int64_t(step) * done);
            uint32_t* out = self.bufferFor(width, now);
            self.libraryPut.contig(image, out, x, row, width, now, fromskew, 0, source + self.sourceOffset(done));
            self.page->add(x, row, step, width, now, out);
            done += now;
        }
    }

    static void putSeparate(TIFFRGBAImage* image, uint32_t*, uint32_t x, uint32_t y, uint32_t width, uint32_t rows,
                            int32_t fromskew, int32_t toskew, unsigned char* r, unsigned char* g, unsigned char* b,
                            unsigned char* a)
    {
        BandReader& self = of(image);
        const int step = stepOf(width, toskew);
        for (uint32_t done = 0; done < rows;) {
            const uint32_t now = self.rowsAtOnce(width, rows - done);
            const uint32_t row = uint32_t(int64_t(y) + int64_t(step) * done);
            const tmsize_t skip = self.sourceOffset(done);
            uint32_t* out = self.bufferFor(width, now);
            self.libraryPut.separate(image, out, x, row, width, now, fromskew, 0, r + skip, g + skip, b + skip,
                                     a ? a + skip : nullptr);
            self.page->add(x, row, step, width, now, out);
            done += now;
        }
    }
};
static_assert(std::is_standard_layout<BandReader>::value, "BandReader must start with its TIFFRGBAImage");

// Orientations whose rows run right to left.
bool mirrored(uint16_t orientation)
{
    return orientation == ORIENTATION_TOPRIGHT || orientation == ORIENTATION_RIGHTTOP
        || orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_RIGHTBOT;
}

// Orientations whose first row is the page's bottom row.
bool bottomFirst(uint16_t orientation)
{
    return orientation == ORIENTATION_BOTLEFT || orientation == ORIENTATION_LEFTBOT
        || orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_RIGHTBOT;
}

// The smallest whole factor that brings the page within kMaxDrawnPagePixels:
// at most 17 for a page within kMaxPagePixels, whatever its shape, which
// ReducedPage's sums rely on.
uint32_t reductionFactor(uint32_t width, uint32_t height)
{
    uint32_t factor = qMax<uint32_t>(2, uint32_t(std::sqrt(double(width) * height / InputLimits::kMaxDrawnPagePixels)));
    while (qint64((width + factor - 1) / factor) * ((height + factor - 1) / factor) > InputLimits::kMaxDrawnPagePixels)
        ++factor;
    return factor;
}

// Byte counts as the library gives them, where 0 says it could not count
// (an overflow): taken as more than any bound, and kept far from overflowing
// when added up.
qint64 countedBytes(uint64_t bytes)
{
    constexpr uint64_t beyond = uint64_t(1) << 60;
    return qint64(bytes == 0 || bytes > beyond ? beyond : bytes);
}

// Codecs that decode a strip as a stream, row after row. Their memory does
// not grow with the strip, except JPEG's when the strip comes in several
// scans (jpegBufferBytes).
bool decodesRowByRow(TIFF* tif)
{
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_LZW:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_JPEG:
        return true;
    default:
        return false;
    }
}

// What libjpeg keeps while it decodes the current directory: a strip or tile
// that comes in several scans (a progressive one, say) has the coefficients
// of its whole picture held, however it is read. libtiff ends each strip's
// decoding before it starts the next, so the largest counts. The frame may
// claim more than its strip's rows where the strip is the page's last.
qint64 jpegBufferBytes(TIFF* tif)
{
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (compression != COMPRESSION_JPEG)
        return 0;
    // The headers are read where the library reads them, from the file
    // mapped, not copied: a strip may be large.
    QFile file;
    const qint64 size = file.open(TIFFFileno(tif), QIODevice::ReadOnly, QFileDevice::DontCloseHandle) ? file.size() : 0;
    const uchar* data = size > 0 ? file.map(0, size) : nullptr;
    if (!data)
        return countedBytes(0);
    const uint32_t blocks = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    qint64 most = 0;
    for (uint32_t block = 0; block < blocks; ++block) {
        const uint64_t offset = TIFFGetStrileOffset(tif, block);
        if (offset >= uint64_t(size))
            continue; // not read at all
        const uint64_t length = qMin<uint64_t>(TIFFGetStrileByteCount(tif, block), uint64_t(size) - offset);
        QBuffer strip;
        strip.setData(QByteArray::fromRawData(reinterpret_cast<const char*>(data + offset),
                                              int(qMin<uint64_t>(length, uint64_t(INT_MAX)))));
        strip.open(QIODevice::ReadOnly);
        most = qMax(most, jpegCoefficientBytes(strip));
    }
    return most;
}

// What reading the current directory allocates, counted before anything is
// decoded, for each way it can be read; libjpeg's buffer in both.
struct PageDemand
{
    // Through the library's RGBA reader, which decodes a whole strip or tile
    // (each sample plane of it) into a buffer of its own before converting.
    qint64 library = 0;
    // A row group at a time with the library's scanline reader; 0 where the
    // layout or the codec does not allow it.
    qint64 byRows = 0;
};

// The rows of one group as the file stores them: a row of sampling blocks
// where YCbCr is subsampled (the RGBA reader leaves JPEG's own to libjpeg).
uint32_t rowsPerGroup(TIFF* tif, const TIFFRGBAImage& image)
{
    uint16_t subsampling[2] = {1, 1};
    TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &subsampling[0], &subsampling[1]);
    return image.photometric == PHOTOMETRIC_YCBCR ? qMax<uint16_t>(1, subsampling[1]) : 1;
}

// Row groups of one interleaved strip layout can be read with the scanline
// reader: the codec streams, every group starts a strip's row or follows the
// last one, and a group is whole scanlines (the last group too).
bool readableByRows(TIFF* tif, const TIFFRGBAImage& image, uint32_t height, uint32_t groupRows)
{
    if (TIFFIsTiled(tif) || !image.isContig || !decodesRowByRow(tif))
        return false;
    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    const uint64_t line = TIFFScanlineSize64(tif);
    return line > 0 && height % groupRows == 0 && (rowsPerStrip >= height || rowsPerStrip % groupRows == 0)
        && line * groupRows == TIFFVStripSize64(tif, groupRows);
}

PageDemand demandOf(TIFF* tif, const TIFFRGBAImage& image, uint32_t width, uint32_t height)
{
    const qint64 pixels = qint64(width) * height;
    PageDemand demand;
    const qint64 block = countedBytes(TIFFIsTiled(tif) ? TIFFTileSize64(tif) : TIFFStripSize64(tif));
    const qint64 codec = jpegBufferBytes(tif);
    const qint64 blocks = (image.isContig ? block : block * (image.alpha ? 4 : 3)) + codec;
    if (pixels <= InputLimits::kMaxDrawnPagePixels) {
        // The page whole and a row to turn it upright.
        demand.library = blocks + (pixels + width) * 4;
        return demand;
    }
    const uint32_t factor = reductionFactor(width, height);
    const uint32_t groupRows = rowsPerGroup(tif, image);
    // The reduced picture, the converted band, and per page column the sums
    // of each reduced row in progress: one where rows arrive in order across
    // the page, every one a row of tiles spans where tiles lie side by side.
    uint32_t inProgress = 1;
    uint32_t tileWidth = 0;
    uint32_t tileHeight = 0;
    if (TIFFIsTiled(tif) && TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth)
        && TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight) && tileWidth < width)
        inProgress = (qMin(tileHeight, height) + factor - 1) / factor + 1;
    const qint64 reduced = qint64((width + factor - 1) / factor) * ((height + factor - 1) / factor) * 4;
    const qint64 sums = qint64(width) * 8 * inProgress;
    const qint64 band = qMax<qint64>(kBandPixels, qint64(width) * groupRows) * 4;
    const qint64 common = reduced + sums + band;
    demand.library = blocks + common;
    if (readableByRows(tif, image, height, groupRows))
        demand.byRows = countedBytes(TIFFVStripSize64(tif, groupRows)) + codec + common;
    return demand;
}

// The current directory whole, top row first: as the library's
// TIFFReadRGBAImage reads it; null when it cannot be read.
QImage readWhole(BandReader& reader, uint32_t width, uint32_t height)
{
    // Labelled as the library hands the pixels out, so that the colours
    // stay true.
    QImage image(static_cast<int>(width), static_cast<int>(height), rgbaFormat(reader.image.tif));
    reader.image.req_orientation = ORIENTATION_BOTLEFT;
    if (image.isNull() || !TIFFRGBAImageGet(&reader.image, reinterpret_cast<uint32_t*>(image.bits()), width, height))
        return QImage();
    flipRows(image); // the raster starts with the bottom row
    return image;
}

// The current directory read a strip or tile at a time by the library's
// RGBA reader.
bool readBlocks(BandReader& reader, uint32_t width, uint32_t height)
{
    uint32_t unused = 0;
    return TIFFRGBAImageGet(&reader.image, &unused, width, height);
}

// The current directory decoded a row group at a time by the library's
// scanline reader and converted by the same put routines as the RGBA reader
// calls, with the rows and skews it would give them. False when not one
// group could be read.
bool readRows(BandReader& reader, uint32_t width, uint32_t height, int number)
{
    TIFF* tif = reader.image.tif;
    const bool up = bottomFirst(reader.image.orientation);
    const int32_t toskew = up ? -2 * int32_t(width) : 0;
    const tmsize_t line = TIFFScanlineSize(tif);
    std::vector<unsigned char> group(size_t(line) * reader.groupRows);
    for (uint32_t row = 0; row < height; row += reader.groupRows) {
        for (uint32_t i = 0; i < reader.groupRows; ++i) {
            // The codecs read this way stream a strip, and none finds its
            // way back into it after a damaged row: the rows read so far are
            // kept and the rest of the page is left empty, as the reduced
            // page leaves whatever never arrives.
            if (TIFFReadScanline(tif, group.data() + i * line, row + i, 0) < 0) {
                if (row == 0)
                    return false;
                qWarning().noquote() << QStringLiteral("TIFF page %1 of %2 x %3 pixels cut short: %4 of its %3 "
                                                       "rows read, the rest could not be decoded")
                                            .arg(number)
                                            .arg(width)
                                            .arg(height)
                                            .arg(row);
                return true;
            }
        }
        const uint32_t y = up ? height - 1 - row : row;
        reader.image.put.contig(&reader.image, nullptr, 0, y, width, reader.groupRows, 0, toskew, group.data());
    }
    return true;
}

// The current directory read a band at a time and reduced to within
// kMaxDrawnPagePixels, top row first, in the colours the whole page would
// have; null when it cannot be read.
QImage readReduced(BandReader& reader, uint32_t width, uint32_t height, int number, bool byRows)
{
    TIFF* tif = reader.image.tif;
    const bool straight = rgbaFormat(tif) == QImage::Format_RGBA8888;
    ReducedPage page(width, height, reductionFactor(width, height), straight);
    std::vector<uint32_t> buffer;
    reader.buffer = &buffer;
    reader.page = &page;
    reader.groupRows = rowsPerGroup(tif, reader.image);
    reader.groupBytes = TIFFIsTiled(tif) ? TIFFVTileSize(tif, reader.groupRows) : TIFFVStripSize(tif, reader.groupRows);
    if (page.isNull() || reader.groupBytes <= 0)
        return QImage();
    // Rows top first, left to right as stored: the library then moves no
    // pixel in the raster, and a mirrored page is turned round once reduced.
    const bool mirror = mirrored(reader.image.orientation);
    reader.image.req_orientation = mirror ? ORIENTATION_TOPRIGHT : ORIENTATION_TOPLEFT;
    if (reader.image.isContig) {
        reader.libraryPut.contig = reader.image.put.contig;
        reader.image.put.contig = &BandReader::putContig;
    } else {
        reader.libraryPut.separate = reader.image.put.separate;
        reader.image.put.separate = &BandReader::putSeparate;
    }
    if (!(byRows ? readRows(reader, width, height, number) : readBlocks(reader, width, height)))
        return QImage();
    const QImage reduced = page.finish();
    return mirror ? reduced.mirrored(true, false) : reduced;
}

// The current directory, whole or reduced, read the way that stays within
// InputLimits::kMaxDecodeBytes; a page no way keeps within it is skipped
// with a line that says why. Null when it is skipped or cannot be read.
QImage readPage(TIFF* tif, uint32_t width, uint32_t height, int number)
{
    char message[1024] = "";
    BandReader reader{};
    if (!TIFFRGBAImageOK(tif, message) || !TIFFRGBAImageBegin(&reader.image, tif, 0, message)) {
        TIFFErrorExt(TIFFClientdata(tif), TIFFFileName(tif), "%s", message);
        return QImage();
    }
    const PageDemand demand = demandOf(tif, reader.image, width, height);
    const bool whole = qint64(width) * height <= InputLimits::kMaxDrawnPagePixels;
    QImage image;
    if (demand.library <= InputLimits::kMaxDecodeBytes) {
        image = whole ? readWhole(reader, width, height) : readReduced(reader, width, height, number, false);
    } else if (demand.byRows > 0 && demand.byRows <= InputLimits::kMaxDecodeBytes) {
        image = readReduced(reader, width, height, number, true);
    } else {
        qWarning().noquote() << QStringLiteral("TIFF page %1 of %2 x %3 pixels skipped: it would take %4 bytes to "
                                               "read, over the limit of %5")
                                    .arg(number)
                                    .arg(width)
                                    .arg(height)
                                    .arg(demand.byRows > 0 ? qMin(demand.library, demand.byRows) : demand.library)
                                    .arg(InputLimits::kMaxDecodeBytes);
    }
    TIFFRGBAImageEnd(&reader.image);
    return image;
}

} // namespace

bool readTiffPages(const QString& path, const std::function<void(const QImage&)>& onPage)
{
    TIFF* tif = TIFFOpen(path.toUtf8().constData(), "r");
    if (!tif)
        return false;
    DocumentPageRun run("TIFF", InputLimits::kMaxDecodedDocumentPixels, "decoding");
    int number = 0;
    do {
        if (!run.mayReadNext())
            break;
        ++number;
        uint32_t width = 0;
        uint32_t height = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        if (width > 0 && height > 0 && !InputLimits::fitsPageLimit(width, height)) {
            qWarning().noquote() << QStringLiteral("TIFF page %1 of %2 x %3 pixels skipped: over the page size limit")
                                        .arg(number)
                                        .arg(width)
                                        .arg(height);
            run.pageUnreadable();
            continue;
        }
        QImage image;
        if (width > 0 && height > 0) {
            run.pixelsDrawn(qint64(width) * height);
            image = readPage(tif, width, height, number);
        }
        if (image.isNull()) {
            run.pageUnreadable();
            continue;
        }
        run.pageTaken();
        onPage(image);
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return true;
}
