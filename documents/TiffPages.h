#pragma once

#include <QString>

#include <functional>

class QFileDevice;
class QImage;
struct tiff;

// Writes a multi-page TIFF: 8-bit RGBA with straight alpha, LZW, one row per
// strip, one directory per page.
class TiffPageWriter
{
public:
    TiffPageWriter() = default;
    TiffPageWriter(const TiffPageWriter&) = delete;
    TiffPageWriter& operator=(const TiffPageWriter&) = delete;
    ~TiffPageWriter();

    // Writes to an open file (read-write, as the library may read back).
    bool open(QFileDevice* file);
    // Appends a page; false when the library failed to write it.
    bool writePage(const QImage& image);
    // Writes the last directory and closes the file; false on a write failure.
    bool close();

private:
    tiff* m_tif = nullptr;
    int m_pages = 0;
};

// Reads every directory of a TIFF file through the library's RGBA interface
// and hands each page, top row first, to onPage as 8-bit RGBA, premultiplied
// or straight as the library gives it (the format says which). A page over
// InputLimits::kMaxDrawnPagePixels is decoded a band at a time and handed
// on reduced by a whole factor to within it, premultiplied. What reading a
// page allocates (the library's strip or tile buffers, the page or the
// reducer's rows) is counted before decoding: a page over
// InputLimits::kMaxDecodeBytes is decoded row by row where the layout and
// codec allow it, else skipped with a line saying why. A page that cannot
// be read, or is over the page size limit, is skipped, and reading
// stops at the bounds of DocumentPageRun, with
// InputLimits::kMaxDecodedDocumentPixels as the document's pixel budget.
// False when the file cannot be opened.
bool readTiffPages(const QString& path, const std::function<void(const QImage&)>& onPage);
