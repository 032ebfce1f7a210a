#include "scanner/DibImage.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/InputLimits.h"
#include "platform/twain/BitmapTypes.h"

namespace {

constexpr quint32 kBitFields = 3;      // BI_BITFIELDS: three colour masks
constexpr quint32 kAlphaBitFields = 6; // BI_ALPHABITFIELDS: four masks

bool hasTable(quint32 depth)
{
    return depth <= 8;
}

} // namespace

QByteArray bmpFileFromDib(const void* block, quint64 blockSize)
{
    if (!block || blockSize < sizeof(BITMAPINFOHEADER))
        return {};

    BITMAPINFOHEADER header;
    std::memcpy(&header, block, sizeof header);
    // Larger headers (V4, V5) begin with the same 40 bytes; what they add is not needed here.
    if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biWidth <= 0 || header.biHeight == 0)
        return {};
    const quint32 depth = header.biBitCount;
    if (depth != 1 && depth != 8 && depth != 24)
        return {};

    // Where the parts lie, found as bitmap readers find them: the header says its own size;
    // the colour table follows it (after the masks of a 40-byte header) with
    // biClrUsed entries, or 2^depth when that is zero and the depth has a
    // table; the pixels follow the table. Larger headers hold their masks
    // where a 40-byte header's follow it.
    const quint64 masksOffset = sizeof(BITMAPINFOHEADER);
    const quint64 maskBytes = header.biCompression == kBitFields ? 12 : header.biCompression == kAlphaBitFields ? 16 : 0;
    const quint64 tableOffset = header.biSize == sizeof(BITMAPINFOHEADER) ? masksOffset + maskBytes
                                                                          : quint64(header.biSize);
    if (masksOffset + maskBytes > tableOffset)
        return {};
    const quint64 tableEntries = header.biClrUsed != 0 ? quint64(header.biClrUsed) : hasTable(depth) ? 1u << depth : 0;
    const quint64 pixelOffset = tableOffset + 4 * tableEntries;

    // Rows are padded to 32 bits; a top-down bitmap (negative height) has as many rows.
    const quint64 rows = header.biHeight < 0 ? -static_cast<qint64>(header.biHeight)
                                             : static_cast<qint64>(header.biHeight);
    if (!InputLimits::fitsPageLimit(header.biWidth, qint64(rows)))
        return {};
    const quint64 stride = ((quint64(depth) * quint64(header.biWidth) + 31) & ~quint64(31)) / 8;
    quint64 imageSize = header.biSizeImage;
    if (imageSize == 0) {
        imageSize = stride * rows;
        if (header.biCompression != 0)
            imageSize = imageSize * 3 / 2;
    } else if (header.biCompression == 0 && imageSize < stride * rows) {
        return {}; // declares fewer pixel bytes than its rows need
    }
    if (pixelOffset > blockSize || imageSize > blockSize - pixelOffset)
        return {};

    // The file carries a plain 40-byte header, the masks, a full table for the
    // depth (entries the source left out are black) and the pixels.
    const quint64 fileTableEntries = hasTable(depth) ? 1u << depth : 0;
    const quint64 filePixelOffset = 14 + sizeof(BITMAPINFOHEADER) + maskBytes + 4 * fileTableEntries;
    const quint64 total = filePixelOffset + imageSize;
    if (total > quint64(std::numeric_limits<int>::max()))
        return {};
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biSizeImage = static_cast<quint32>(imageSize);
    header.biClrUsed = static_cast<quint32>(fileTableEntries);
    header.biClrImportant = 0;

    QByteArray bmp(static_cast<int>(total), '\0');
    BITMAPFILEHEADER fileHeader;
    fileHeader.bfType = 0x4D42; // "BM"
    fileHeader.bfSize = static_cast<quint32>(total);
    fileHeader.bfReserved1 = 0;
    fileHeader.bfReserved2 = 0;
    fileHeader.bfOffBits = static_cast<quint32>(filePixelOffset);

    const char* in = static_cast<const char*>(block);
    char* out = bmp.data();
    std::memcpy(out, &fileHeader, sizeof fileHeader);
    out += sizeof fileHeader;
    std::memcpy(out, &header, sizeof header);
    out += sizeof header;
    std::memcpy(out, in + masksOffset, static_cast<size_t>(maskBytes));
    out += maskBytes;
    const quint64 copiedEntries = std::min(tableEntries, fileTableEntries);
    std::memcpy(out, in + tableOffset, static_cast<size_t>(4 * copiedEntries));
    out += 4 * fileTableEntries;
    std::memcpy(out, in + pixelOffset, static_cast<size_t>(imageSize));
    return bmp;
}
