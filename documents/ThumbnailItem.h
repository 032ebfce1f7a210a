#pragma once

#include <QPixmap>
#include <QString>

// One entry of the image list: the thumbnail of an image file and its path.
class ThumbnailItem
{
public:
    explicit ThumbnailItem(const QString& filePath);

    QPixmap thumbnail() const { return m_thumbnail; }
    QString title() const { return m_title; }
    QString filePath() const { return m_filePath; }

    static constexpr int Width = 120;
    static constexpr int Height = 140;

    // Scales an image into the thumbnail box, aspect ratio kept.
    static QPixmap makeThumbnail(const QImage& image);

private:
    QPixmap m_thumbnail;
    QString m_title;
    QString m_filePath;
};
