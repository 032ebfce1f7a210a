#pragma once

#include <QByteArray>
#include <QtGlobal>

// Turns a transferred device-independent bitmap (a BITMAPINFOHEADER or a
// larger header, any colour masks, a colour table and the pixel rows, as a
// TWAIN native transfer hands them over) into the bytes of a .bmp file that
// QImage can read: a 40-byte header, the masks, a full colour table for 1 and
// 8 bits (entries the bitmap leaves out are black; 24 bits get none) and the
// pixels, taken from where the bitmap's own header places them.
//
// Only what lies inside the block is read: a bitmap whose header, masks,
// colour table or pixel data do not fit in blockSize bytes is refused with an
// empty result, as is any depth other than 1, 8 or 24 bits and any page
// beyond InputLimits::kMaxPagePixels.
QByteArray bmpFileFromDib(const void* block, quint64 blockSize);
