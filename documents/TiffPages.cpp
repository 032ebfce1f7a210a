#include "documents/TiffPages.h"

#include "documents/DocumentPageRun.h"
#include "core/InputLimits.h"

#include <QDebug>
#include <QFileDevice>
#include <QImage>

#include <tiffio.h>

#include <cstring>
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

} // namespace

bool readTiffPages(const QString& path, const std::function<void(const QImage&)>& onPage)
{
    TIFF* tif = TIFFOpen(path.toUtf8().constData(), "r");
    if (!tif)
        return false;
    DocumentPageRun run("TIFF");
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
        // Labelled as the library hands the pixels out, so that the colours
        // stay true.
        QImage image;
        if (width > 0 && height > 0)
            image = QImage(static_cast<int>(width), static_cast<int>(height), rgbaFormat(tif));
        // RGBA 8888 is exactly the library's packed ABGR words on a
        // little-endian machine, and its rows have no padding.
        static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "packed RGBA words assumed little-endian");
        if (image.isNull() || !TIFFReadRGBAImage(tif, width, height, reinterpret_cast<uint32_t*>(image.bits()), 0)) {
            run.pageUnreadable();
            continue;
        }
        flipRows(image); // the raster starts with the bottom row
        run.pageTaken();
        onPage(image);
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return true;
}
