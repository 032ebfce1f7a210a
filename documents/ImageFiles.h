#pragma once

#include <QImage>
#include <QString>

// Reads an image file with its format detected from the content, without
// orientation correction. A null image for an unreadable file or an empty
// path (a page that has no file). A page file just written by the scanner
// comes from DecodedPageCache instead of the disk.
QImage readImageFile(const QString& path);

// The JPEG image value of a file: jpegBase64(readImageFile(path)).
QString imageFileToJpegBase64(const QString& path);

// The image as JPEG at the writer's default quality, in plain base64; "" for
// a null image.
QString jpegBase64(const QImage& image);
