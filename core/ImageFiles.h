#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

// What an image file's header says, read without decoding the picture.
struct ImageFileHeader {
    // A reader of a raster format that a page can be takes the file.
    bool readable = false;
    // The size of the picture that readImageFile gives; invalid when the
    // format does not tell it before decoding.
    QSize size;
};

// For callers that decide on the size before anything is decoded.
ImageFileHeader readImageFileHeader(const QString& path);

// Reads an image file with its format detected from the content, without
// orientation correction. A null image for an unreadable file, an empty
// path (a page that has no file), a format that no page can be (SVG), and a
// picture over the page pixel limit or whose decoding would allocate more
// than the decode byte limit: these are refused by what the file's header
// says before anything is decoded (and logged). A page file just written by
// the scanner comes from DecodedPageCache instead of the disk.
QImage readImageFile(const QString& path);

// The format that saving to path would use, taken from its suffix as Qt
// does; empty when Qt has no writer for it (".gif", ".bak").
QByteArray writableFormatOf(const QString& path);

// Writes image to path in format (quality -1: the writer's default) through
// a temporary file beside it, which replaces path only once the whole picture
// is written: a failed or short write (a full disk) leaves an existing file as
// it was, and no new one.
bool writeImageFileSafely(const QImage& image, const QString& path, const QByteArray& format, int quality = -1);

// The JPEG image value of a file: jpegBase64(readImageFile(path)).
QString imageFileToJpegBase64(const QString& path);

// The image as JPEG at the writer's default quality, in plain base64; "" for
// a null image.
QString jpegBase64(const QImage& image);
