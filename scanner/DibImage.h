#pragma once

#include <QByteArray>
#include <QtGlobal>

// Turns a transferred device-independent bitmap (a BITMAPINFOHEADER, its
// palette and the pixel rows, as a TWAIN native transfer hands them over) into
// the bytes of a .bmp file that QImage can read.
//
// Only what lies inside the block is read: a bitmap whose header, palette or
// pixel data do not fit in blockSize bytes is refused with an empty result, as
// is any depth other than 1, 8 or 24 bits and any header other than the 40-byte
// BITMAPINFOHEADER.
QByteArray bmpFileFromDib(const void* block, quint64 blockSize);
