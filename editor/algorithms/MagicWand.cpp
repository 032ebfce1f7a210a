/*
 * Marks the region of similar colour around a clicked pixel and traces the outline of everything
 * marked so far. magicWandClick makes a mask when there is none, copies the picture, and runs
 * MagicWandSelection::floodFill on that copy with the clicked pixel's own colour. floodFill writes
 * kMagicWandMark into both the copy and the mask, and keeps a visited flag per pixel so that it
 * never reads a pixel it has already marked. maskOutline then turns the mask into a QPainterPath
 * through OpenCV edge and contour detection. The mask is reused across clicks, so each outline
 * covers every click made so far.
 */
#include "editor/algorithms/MagicWand.h"

#include "editor/algorithms/PixelLayout.h"

#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <vector>

// Width and height are read once here. floodFill bounds-checks against these values, and a null
// source gives 0 x 0.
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
    if (!m_source || x < 0 || y < 0 || x >= m_width || y >= m_height)
        return;

    const QImage::Format sourceFormat = m_source->format();
    // Only 32-bit word formats are read and written through raw row pointers. Every other format
    // goes through pixel() and setPixel().
    const bool directSource = PixelLayout::isDirect32(sourceFormat);
    // A palette or 1-bit copy cannot hold the mark colour.
    const bool markSource = !PixelLayout::isIndexed(sourceFormat);
    // bits() on the non-const image detaches it from any image that shares its data, so marking
    // the copy made in magicWandClick leaves the caller's picture untouched.
    uchar* sourceBits = directSource ? m_source->bits() : nullptr;
    const qsizetype sourceStride = m_source->bytesPerLine();
    const bool hasMask = m_mask && !m_mask->isNull();
    const bool directMask = hasMask && PixelLayout::isDirect32(m_mask->format());
    uchar* maskBits = directMask ? m_mask->bits() : nullptr;
    const qsizetype maskStride = hasMask ? m_mask->bytesPerLine() : 0;
    // The mask may be smaller than the source. Marks that fall outside its width or height are
    // skipped in mark().
    const int maskWidth = hasMask ? m_mask->width() : 0;
    const int maskHeight = hasMask ? m_mask->height() : 0;

    const int sr = qRed(seedColor);
    const int sg = qGreen(seedColor);
    const int sb = qBlue(seedColor);
    const int tolerance = m_tolerance;
    const int width = m_width;
    // Marked pixels: a match is marked once and never read again, so the marks that
    // the fill writes into the source cannot change what it selects.
    std::vector<unsigned char> filled(size_t(m_width) * size_t(m_height), 0);

    // Each channel is compared on its own, and alpha is ignored. For example, with seed (100, 100,
    // 100) and tolerance 30, the pixel (130, 70, 100) matches and (131, 100, 100) does not.
    auto matches = [&](int px, int py) {
        const QRgb c = directSource
            ? reinterpret_cast<const QRgb*>(sourceBits + py * sourceStride)[px]
            : m_source->pixel(px, py);
        return std::abs(qRed(c) - sr) <= tolerance && std::abs(qGreen(c) - sg) <= tolerance
            && std::abs(qBlue(c) - sb) <= tolerance;
    };
    auto open = [&](int px, int py) {
        // The visited flag is tested first. Short-circuiting means a pixel already overwritten
        // with the mark colour is never compared again.
        return !filled[size_t(py) * size_t(width) + size_t(px)] && matches(px, py);
    };
    auto mark = [&](int px, int py) {
        filled[size_t(py) * size_t(width) + size_t(px)] = 1;
        if (directSource)
            reinterpret_cast<QRgb*>(sourceBits + py * sourceStride)[px] = kMagicWandMark;
        else if (markSource)
            m_source->setPixel(px, py, kMagicWandMark);
        if (px < maskWidth && py < maskHeight) {
            if (directMask)
                reinterpret_cast<QRgb*>(maskBits + py * maskStride)[px] = kMagicWandMark;
            else
                m_mask->setPixel(px, py, kMagicWandMark);
        }
    };

    // When the seed pixel itself is outside the tolerance, nothing is marked.
    if (!matches(x, y))
        return;
    // Span fill: each seed grows to the whole run of open pixels in its row, and every
    // run of open pixels touching it above or below gets one seed.
    std::vector<QPoint> seeds{QPoint(x, y)};
    while (!seeds.empty()) {
        const QPoint seed = seeds.back();
        seeds.pop_back();
        const int sy = seed.y();
        // The same pixel can be pushed from both the row above and the row below. Whichever copy
        // is popped later finds it already filled.
        if (filled[size_t(sy) * size_t(width) + size_t(seed.x())])
            continue;
        int left = seed.x();
        while (left > 0 && open(left - 1, sy))
            --left;
        int right = seed.x();
        while (right < width - 1 && open(right + 1, sy))
            ++right;
        for (int px = left; px <= right; ++px)
            mark(px, sy);
        // Only pixels directly above or below the run are tested, which keeps the fill
        // 4-connected. For example, with a run from 3 to 8 and open pixels at 3, 4 and 7 in the
        // next row, seeds are pushed at 3 and 7.
        for (int ny : {sy - 1, sy + 1}) {
            if (ny < 0 || ny >= m_height)
                continue;
            bool inRun = false;
            for (int px = left; px <= right; ++px) {
                const bool isOpen = open(px, ny);
                if (isOpen && !inRun)
                    seeds.push_back(QPoint(px, ny));
                inRun = isOpen;
            }
        }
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
    // RGB32 and ARGB32 masks are wrapped as they are. The cv::Mat only views argb's bits, which
    // stay alive until the function returns.
    const QImage argb = mask.format() == QImage::Format_ARGB32 || mask.format() == QImage::Format_RGB32
        ? mask : mask.convertToFormat(QImage::Format_ARGB32);
    const cv::Mat pixels(argb.height(), argb.width(), CV_8UC4, const_cast<uchar*>(argb.constBits()),
                         static_cast<size_t>(argb.bytesPerLine()));
    cv::Mat grey;
    // Marked red and unmarked white give different grey levels, so Canny finds edges exactly at
    // the selection boundary.
    cv::cvtColor(pixels, grey, cv::COLOR_BGRA2GRAY);
    cv::Mat edges;
    cv::Canny(grey, edges, 30, 90, 3, false);
    std::vector<std::vector<cv::Point>> contours;
    // Only outer contours are kept, so unmarked holes inside a marked region get no subpath.
    cv::findContours(edges, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    for (const std::vector<cv::Point>& contour : contours) {
        if (contour.empty())
            continue;
        path.moveTo(contour.front().x, contour.front().y);
        for (size_t i = 1; i < contour.size(); ++i)
            path.lineTo(contour[i].x, contour[i].y);
        // Each contour is closed explicitly back to its first point.
        path.lineTo(contour.front().x, contour.front().y);
    }
    return path;
}

bool magicWandClick(const QImage& picture, QImage& mask, const QPoint& point, QPainterPath& outline)
{
    if (picture.isNull() || picture.width() == 0 || picture.height() == 0)
        return false;
    // A mask is created only when none exists, so marks from earlier clicks are kept.
    if (mask.isNull())
        mask = MagicWandSelection::newMask(picture.size());
    QImage source = picture;
    // A click outside the picture marks nothing, but the outline is still recomputed and true is
    // returned.
    if (source.rect().contains(point)) {
        MagicWandSelection wand(&source, &mask);
        // The seed colour is the clicked pixel's own colour, so the seed always passes the
        // tolerance test.
        wand.floodFill(point.x(), point.y(), source.pixel(point));
    }
    outline = MagicWandSelection::maskOutline(mask);
    return true;
}
