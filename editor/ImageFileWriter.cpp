#include "editor/ImageFileWriter.h"

#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>

bool writeImageFile(const QImage& image, const QString& path)
{
    if (image.isNull() || path.isEmpty())
        return false;
    const QFileInfo target(path);
    // Decided here, not by the writer: QImage::save opens (and so empties) the file
    // before it finds out that no writer exists for the suffix.
    const QByteArray format = target.suffix().toLower().toLatin1();
    if (!QImageWriter::supportedImageFormats().contains(format))
        return false;
    // The temporary file is renamed over the target: a device or pipe there would be
    // replaced by a plain file (and, opened in place, a pipe would wait for a reader).
    if (target.exists() && !target.isFile())
        return false;

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QImageWriter writer(&file, format);
    if (!writer.write(image)) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}
