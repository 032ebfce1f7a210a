/*
 * Reads and writes page pictures. readImageFile tries DecodedPageCache first, then detects the
 * format from the file's content. It refuses non-page formats and any picture whose
 * header-declared demand is too large, and only then decodes, checking the decoded size once more.
 * writeImageFileSafely writes through SafeOutputFile and then drops the path from the cache, so a
 * later read goes back to the disk.
 */
#include "core/ImageFiles.h"

#include "core/DecodedPageCache.h"
#include "core/ImageFilesDecodeBytes.h"
#include "core/InputLimits.h"
#include "core/SafeOutputFile.h"

#include <QBuffer>
#include <QDebug>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>

namespace {

void prepare(QImageReader& reader)
{
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(false);
}

bool overPageLimit(const QSize& size, const QString& path)
{
    // An empty or invalid size, as from a header that does not tell its size, passes here;
    // readImageFile checks the decoded size again.
    if (size.isEmpty() || InputLimits::fitsPageLimit(size.width(), size.height()))
        return false;
    qDebug().noquote() << QString("Picture of %1 x %2 pixels is over the page limit: %3")
                              .arg(size.width()).arg(size.height()).arg(path);
    return true;
}

// A picture whose decoding allocates more than the bound, or that the file
// cannot back, is refused before anything is decoded (and logged).
bool refusedDemand(const DecodeDemand& demand, const QString& path)
{
    // The checks run in order: pixel bound, then a file the demand marked broken, then the byte
    // bound. Only the first refusal is logged.
    if (overPageLimit(demand.size, path))
        return true;
    if (!demand.broken.isEmpty()) {
        qDebug().noquote() << QString("%1: %2").arg(demand.broken, path);
        return true;
    }
    if (demand.bytes <= InputLimits::kMaxDecodeBytes)
        return false;
    qDebug().noquote() << QString("Picture of %1 x %2 pixels would take %3 bytes to read, over the limit of %4: %5")
                              .arg(demand.size.width()).arg(demand.size.height())
                              .arg(demand.bytes).arg(InputLimits::kMaxDecodeBytes).arg(path);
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
    // Only a content-detected format that is also a page picture format counts as readable;
    // otherwise the size stays invalid.
    header.readable = reader.canRead() && isPagePictureFormat(reader.format());
    if (header.readable)
        header.size = decodeDemandOf(reader).size;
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
    const QByteArray format = reader.format();
    if (format.isEmpty())
        return QImage();
    if (!isPagePictureFormat(format)) {
        qDebug().noquote() << QString("Picture in %1 format is not read as a page: %2").arg(QString::fromLatin1(format), path);
        return QImage();
    }
    // The demand is counted from the file's headers alone, so a file claiming a huge picture is
    // refused without allocating it.
    if (refusedDemand(decodeDemandOf(reader), path))
        return QImage();
    // Qt's decoders make the picture at the size their header declares; the
    // decoded size is checked all the same.
    const QImage picture = reader.read();
    return overPageLimit(picture.size(), path) ? QImage() : picture;
}

QByteArray writableFormatOf(const QString& path)
{
    const QByteArray suffix = QFileInfo(path).suffix().toLower().toLatin1();
    // The suffix is lower-cased first, so "scan.JPG" gives "jpg"; a name with no suffix gives an
    // empty result.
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
    // The cache entry is dropped on success and failure alike.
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
    // Saving a null picture writes nothing, so the buffer stays empty and the result is an empty
    // string.
    image.save(&buffer, "JPEG", -1);
    return QString::fromLatin1(bytes.toBase64());
}
