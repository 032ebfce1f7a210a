#include "core/ImageFiles.h"

#include "core/DecodedPageCache.h"
#include "core/InputLimits.h"
#include "core/SafeOutputFile.h"

#include <QBuffer>
#include <QFile>
#include <QDebug>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QtEndian>

namespace {

void prepare(QImageReader& reader)
{
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(false);
}

// An icon file's header gives the size of its first directory entry (at most
// 256 x 256), but Qt decodes a PNG stored in that entry at the PNG's own size:
// that PNG's header is the one that tells. Invalid for any other file.
QSize storedPngSize(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QSize();
    const QByteArray directory = file.read(6 + 16);
    const bool icon = directory.size() == 6 + 16 && directory.startsWith(QByteArray("\0\0", 2))
        && (directory.mid(2, 2) == QByteArray("\1\0", 2) || directory.mid(2, 2) == QByteArray("\2\0", 2));
    if (!icon || !file.seek(qFromLittleEndian<quint32>(directory.constData() + 6 + 12)))
        return QSize();
    QByteArray head = file.read(64);
    if (!head.startsWith("\x89PNG\r\n\x1a\n"))
        return QSize();
    QBuffer buffer(&head);
    return QImageReader(&buffer, "png").size();
}

// The size the file declares for the picture that read() gives.
QSize declaredSize(QImageReader& reader)
{
    const QSize stored = storedPngSize(reader.fileName());
    return stored.isValid() ? stored : reader.size();
}

bool overPageLimit(const QSize& size, const QString& path)
{
    if (size.isEmpty() || InputLimits::fitsPageLimit(size.width(), size.height()))
        return false;
    qDebug().noquote() << QString("Picture of %1 x %2 pixels is over the page limit: %3")
                              .arg(size.width()).arg(size.height()).arg(path);
    return true;
}

} // namespace

ImageFileHeader readImageFileHeader(const QString& path)
{
    ImageFileHeader header;
    if (path.isEmpty())
        return header;
    QImageReader reader(path);
    prepare(reader);
    header.readable = reader.canRead();
    if (header.readable)
        header.size = declaredSize(reader);
    return header;
}

QImage readImageFile(const QString& path)
{
    if (path.isEmpty())
        return QImage();
    const QImage cached = DecodedPageCache::instance().find(path);
    if (!cached.isNull())
        return cached;
    QImageReader reader(path);
    prepare(reader);
    if (overPageLimit(declaredSize(reader), path))
        return QImage();
    // Qt's decoders make the picture at the size their header declares;
    // a format that declares none is bounded once decoded.
    const QImage picture = reader.read();
    return overPageLimit(picture.size(), path) ? QImage() : picture;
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
