#include "documents/ImageFiles.h"

#include "documents/SafeOutputFile.h"

#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>

QImage readImageFile(const QString& path)
{
    if (path.isEmpty())
        return QImage();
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
    // A picture that was not written completely is not committed.
    return writer.write(image) && file.commit();
}
