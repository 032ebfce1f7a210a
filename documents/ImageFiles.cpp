/*
 * Reads page pictures, taking the decoded copy DecodedPageCache remembers before decoding the
 * file, and turns pictures into Base64 JPEG text.
 */
#include "documents/ImageFiles.h"

#include "documents/DecodedPageCache.h"

#include <QBuffer>
#include <QImageReader>

QImage readImageFile(const QString& path)
{
    if (path.isEmpty())
        return QImage();
    const QImage cached = DecodedPageCache::instance().find(path);
    // A null picture from the cache means the path is not remembered.
    if (!cached.isNull())
        return cached;
    QImageReader reader(path);
    return reader.read();
}

QString imageFileToJpegBase64(const QString& path)
{
    return jpegBase64(readImageFile(path));
}

QString jpegBase64(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A quality of -1 keeps Qt's default JPEG quality.
    image.save(&buffer, "JPEG", -1);
    return QString::fromLatin1(bytes.toBase64());
}
