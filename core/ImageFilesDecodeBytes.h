#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QtGlobal>

class QIODevice;
class QImageReader;

// What reading the first picture of an image file will allocate, told by the
// file itself before anything is decoded.
struct DecodeDemand {
    // The size of the picture that reading gives; invalid when the file
    // does not tell it.
    QSize size;
    // Bytes the decoder allocates: the picture in the format it decodes to
    // plus the decoder's own buffers.
    qint64 bytes = 0;
    // Why the file is refused before its bytes are counted (an icon entry
    // that claims more bytes than the file holds); empty when it is not.
    QString broken;
};

// The raster formats whose decoding decodeDemandOf counts: the kinds of
// picture a page can be. Formats drawn at any size (SVG) are none of them.
bool isPagePictureFormat(const QByteArray& format);

// The demand of the file that reader (made on a file path, its format
// decided) reads, for a format of isPagePictureFormat.
DecodeDemand decodeDemandOf(QImageReader& reader);

// Bytes of DCT coefficients that libjpeg keeps for the whole picture while it
// reads a JPEG that comes in several scans (8 x 8 blocks of two-byte values
// for each component, at the component's own sampling): every progressive
// one, and a sequential one whose first scan holds fewer components than the
// frame. 0 for a one-scan picture, which is decoded a few rows at a time.
// Read from the stream's position, where the JPEG's start marker is.
qint64 jpegCoefficientBytes(QIODevice& stream);
