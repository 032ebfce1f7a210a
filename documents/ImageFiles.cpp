#include "documents/ImageFiles.h"

#include <QImageReader>

QImage readImageFile(const QString& path)
{
    if (path.isEmpty())
        return QImage();
    QImageReader reader(path);
    return reader.read();
}
