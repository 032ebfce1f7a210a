#include "documents/ThumbnailItem.h"

#include <QImage>
#include <QImageReader>

ThumbnailItem::ThumbnailItem(const QString& filePath)
    : m_filePath(filePath)
{
    QImageReader reader(filePath);
    m_thumbnail = makeThumbnail(reader.read());
}

QPixmap ThumbnailItem::makeThumbnail(const QImage& image)
{
    if (image.isNull())
        return QPixmap();
    return QPixmap::fromImage(image.scaled(Width, Height, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}
