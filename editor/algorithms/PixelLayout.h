#pragma once

#include <QImage>

// Which images the fast paths may read and write as plain 32-bit words.
namespace PixelLayout {

// Formats whose QImage::pixel value is the stored word (RGB32 only adds the opaque
// alpha) and whose setPixel stores an opaque colour unchanged.
inline bool isDirect32(QImage::Format format)
{
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32
        || format == QImage::Format_ARGB32_Premultiplied;
}

// Formats whose setPixel takes a palette index rather than a colour.
inline bool isIndexed(QImage::Format format)
{
    return format == QImage::Format_Mono || format == QImage::Format_MonoLSB
        || format == QImage::Format_Indexed8;
}

} // namespace PixelLayout
