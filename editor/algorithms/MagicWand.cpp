#include "editor/algorithms/MagicWand.h"

#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <vector>

MagicWandSelection::MagicWandSelection(QImage* source, QImage* mask, int tolerance, QObject* parent)
    : QObject(parent)
    , m_source(source)
    , m_mask(mask)
    , m_width(source ? source->width() : 0)
    , m_height(source ? source->height() : 0)
    , m_tolerance(tolerance)
{
}

void MagicWandSelection::floodFill(int x, int y, QRgb seedColor)
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return;
    // Temporary breadth-first version; replaced by the span fill.
    std::vector<char> visited(size_t(m_width) * size_t(m_height), 0);
    std::vector<QPoint> queue{QPoint(x, y)};
    for (size_t head = 0; head < queue.size(); ++head) {
        const QPoint p = queue[head];
        char& seen = visited[size_t(p.y()) * size_t(m_width) + size_t(p.x())];
        if (seen)
            continue;
        seen = 1;
        const QRgb c = m_source->pixel(p);
        if (std::abs(qRed(c) - qRed(seedColor)) > m_tolerance
            || std::abs(qGreen(c) - qGreen(seedColor)) > m_tolerance
            || std::abs(qBlue(c) - qBlue(seedColor)) > m_tolerance)
            continue;
        m_source->setPixel(p, kMagicWandMark);
        if (m_mask->rect().contains(p))
            m_mask->setPixel(p, kMagicWandMark);
        if (p.x() > 0) queue.push_back(p + QPoint(-1, 0));
        if (p.x() < m_width - 1) queue.push_back(p + QPoint(1, 0));
        if (p.y() > 0) queue.push_back(p + QPoint(0, -1));
        if (p.y() < m_height - 1) queue.push_back(p + QPoint(0, 1));
    }
}

QImage MagicWandSelection::newMask(const QSize& size)
{
    QImage mask(size, QImage::Format_ARGB32);
    mask.fill(kMagicWandUnmarked);
    return mask;
}

QPainterPath MagicWandSelection::maskOutline(const QImage& mask)
{
    QPainterPath path;
    if (mask.isNull() || mask.width() == 0 || mask.height() == 0)
        return path;
    const QImage argb = mask.format() == QImage::Format_ARGB32 || mask.format() == QImage::Format_RGB32
        ? mask : mask.convertToFormat(QImage::Format_ARGB32);
    const cv::Mat pixels(argb.height(), argb.width(), CV_8UC4, const_cast<uchar*>(argb.constBits()),
                         static_cast<size_t>(argb.bytesPerLine()));
    cv::Mat grey;
    cv::cvtColor(pixels, grey, cv::COLOR_BGRA2GRAY);
    cv::Mat edges;
    cv::Canny(grey, edges, 30, 90, 3, false);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(edges, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    for (const std::vector<cv::Point>& contour : contours) {
        if (contour.empty())
            continue;
        path.moveTo(contour.front().x, contour.front().y);
        for (size_t i = 1; i < contour.size(); ++i)
            path.lineTo(contour[i].x, contour[i].y);
        path.lineTo(contour.front().x, contour.front().y);
    }
    return path;
}

bool magicWandClick(const QImage& picture, QImage& mask, const QPoint& point, QPainterPath& outline)
{
    if (picture.isNull() || picture.width() == 0 || picture.height() == 0)
        return false;
    if (mask.isNull())
        mask = MagicWandSelection::newMask(picture.size());
    QImage source = picture;
    if (source.rect().contains(point)) {
        MagicWandSelection wand(&source, &mask);
        wand.floodFill(point.x(), point.y(), source.pixel(point));
    }
    outline = MagicWandSelection::maskOutline(mask);
    return true;
}
