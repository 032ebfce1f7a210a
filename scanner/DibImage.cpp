#include "scanner/DibImage.h"

#include <cstring>
#include <limits>

#include "platform/twain/BitmapTypes.h"

QByteArray bmpFileFromDib(const void* block, quint64 blockSize)
{
    if (!block || blockSize < sizeof(BITMAPINFOHEADER))
        return {};

    BITMAPINFOHEADER header;
    std::memcpy(&header, block, sizeof header);
    if (header.biSize != sizeof(BITMAPINFOHEADER) || header.biWidth <= 0 || header.biHeight == 0)
        return {};

    // The palette sizes the file offset assumes: 2 entries for 1 bit, 256 for 8.
    quint64 headerAndPalette = 0;
    switch (header.biBitCount) {
    case 1: headerAndPalette = 40 + 2 * 4; break;
    case 8: headerAndPalette = 40 + 256 * 4; break;
    case 24: headerAndPalette = 40; break;
    default: return {};
    }

    // Rows are padded to 32 bits; a top-down bitmap (negative height) has as many rows.
    const quint64 rows = header.biHeight < 0 ? -static_cast<qint64>(header.biHeight)
                                             : static_cast<qint64>(header.biHeight);
    const quint64 stride = ((quint64(header.biBitCount) * quint64(header.biWidth) + 31) & ~quint64(31)) / 8;
    quint64 imageSize = header.biSizeImage;
    if (imageSize == 0) {
        imageSize = stride * rows;
        if (header.biCompression != 0)
            imageSize = imageSize * 3 / 2;
    } else if (header.biCompression == 0 && imageSize < stride * rows) {
        return {}; // declares fewer pixel bytes than its rows need
    }
    if (headerAndPalette > blockSize || imageSize > blockSize - headerAndPalette)
        return {};
    const quint64 total = 14 + headerAndPalette + imageSize;
    if (total > quint64(std::numeric_limits<int>::max()))
        return {};
    header.biSizeImage = static_cast<quint32>(imageSize);

    QByteArray bmp(static_cast<int>(total), Qt::Uninitialized);

    BITMAPFILEHEADER fileHeader;
    fileHeader.bfType = 0x4D42; // "BM"
    fileHeader.bfSize = static_cast<quint32>(total);
    fileHeader.bfReserved1 = 0;
    fileHeader.bfReserved2 = 0;
    fileHeader.bfOffBits = static_cast<quint32>(14 + headerAndPalette);

    char* out = bmp.data();
    std::memcpy(out, &fileHeader, sizeof fileHeader);
    std::memcpy(out + 14, &header, sizeof header);
    std::memcpy(out + 14 + sizeof header, static_cast<const char*>(block) + sizeof header,
                static_cast<size_t>(headerAndPalette - sizeof header + imageSize));
    return bmp;
}
