/*
 * Reads the image file once at construction and stores it scaled into the Width by Height box; an
 * unreadable file leaves an empty pixmap.
 */
#include "documents/ThumbnailItem.h"

#include "core/ImageFiles.h"

ThumbnailItem::ThumbnailItem(const QString& filePath)
    : m_filePath(filePath)
{
    m_thumbnail = makeThumbnail(readImageFile(filePath));
}

QPixmap ThumbnailItem::makeThumbnail(const QImage& image)
{
    if (image.isNull())
        return QPixmap();
    // Both sides scale by the smaller factor, so a 240x140 image becomes 120x70.
    return QPixmap::fromImage(image.scaled(Width, Height, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}
