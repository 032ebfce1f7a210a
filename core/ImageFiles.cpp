#include "core/ImageFiles.h"

#include "core/DecodedPageCache.h"
#include "core/SafeOutputFile.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>

QImage readImageFile(const QString& path)
{
    if (path.isEmpty())
        return QImage();
    const QImage cached = DecodedPageCache::instance().find(path);
    if (!cached.isNull())
        return cached;
    QImageReader reader(path);
    return reader.read();
}

QByteArray writableFormatOf(const QString& path)
{
    const QByteArray suffix = QFileInfo(path).suffix().toLower().toLatin1();
    if (suffix.isEmpty() || !QImageWriter::supportedImageFormats().contains(suffix))
        return QByteArray();
    return suffix;
}

bool writeImageFileSafely(const QImage& image, const QString& path, const QByteArray& format, int quality)
{
    if (image.isNull() || format.isEmpty())
        return false;
    SafeOutputFile file(path);
    if (!file.open())
        return false;
    QImageWriter writer(file.device(), format);
    writer.setQuality(quality);
    // A picture that was not written completely is not committed; a decoded
    // copy of the file's old picture is no longer what the file holds.
    const bool written = writer.write(image) && file.commit();
    DecodedPageCache::instance().remove(path);
    return written;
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
    image.save(&buffer, "JPEG", -1);
    return QString::fromLatin1(bytes.toBase64());
}
