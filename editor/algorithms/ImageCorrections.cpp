/*
 * Picture corrections built on OpenCV: skew detection and deskew, sharpening, cropping to dark
 * content and a four-point perspective warp. Deskew and perspective run inside
 * correctedOrUnchanged, so a refusal, an OpenCV error or an allocation failure gives back the
 * input picture. Pictures go to cv::Mat through qImageToMat and back through matToQImage, except
 * in sharpening, which wraps the bytes itself.
 */
#include "editor/algorithms/ImageCorrections.h"

#include "core/InputLimits.h"
#include "editor/algorithms/MatConversion.h"

#include <QDebug>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace ImageAlgorithms {

namespace {

// Runs a correction that gives a null image when it cannot correct the picture. That,
// an OpenCV error (its warps refuse a side of 32767 pixels or more) and a failed
// allocation all leave the picture as it was, with the correction's failure line.
template <typename Correction>
QImage correctedOrUnchanged(const QImage& image, Correction correct)
{
    QImage result;
    try {
        result = correct();
    } catch (const cv::Exception& e) {
        qDebug().noquote() << "OpenCV could not correct the picture:" << QString::fromStdString(e.err);
    } catch (const std::bad_alloc&) {
        qDebug() << "Not enough memory to correct the picture";
    }
    if (result.isNull()) {
        qDebug() << "矫正失败！";
        return image;
    }
    return result;
}

} // namespace

double detectSkewAngle(const cv::Mat& mat)
{
    if (mat.empty())
        return 0.0;
    cv::Mat edges;
    cv::Canny(mat, edges, 50, 200, 3, false);

    std::vector<cv::Vec2f> lines;
    // Thresholds are tried from strict to loose, keeping the first that finds any line.
    for (int threshold : {300, 200, 150}) {
        cv::HoughLines(edges, lines, 1, CV_PI / 180, threshold, 0, 0, 0, CV_PI);
        if (!lines.empty())
            break;
    }
    if (lines.empty())
        return 0.0;

    float sum = 0.0f;
    for (const cv::Vec2f& line : lines)
        sum += line[1];
    // Mean line angle in radians, turned into degrees off horizontal: lines at theta π/2 give 0,
    // and a mean of 92 degrees gives 2.
    const double mean = static_cast<double>(sum / static_cast<float>(lines.size()));
    return mean / CV_PI * 180.0 - 90.0;
}

QImage deskewImage(const QImage& image)
{
    if (image.isNull())
        return image;
    return correctedOrUnchanged(image, [&image]() -> QImage {
        // The diagonal, truncated: a 3000 x 4000 picture gives a 5000 x 5000 canvas.
        const int side = static_cast<int>(std::sqrt(static_cast<double>(image.height()) * image.height()
                                                    + static_cast<double>(image.width()) * image.width()));
        // The canvas is the square of the diagonal: a long, thin picture would make a huge one.
        if (!InputLimits::fitsPageLimit(side, side)) {
            qDebug().noquote() << QString("Deskew canvas of %1 x %1 pixels is over the page limit").arg(side);
            return QImage();
        }
        const cv::Mat mat = qImageToMat(image);
        const double angle = detectSkewAngle(mat);
        // No detected skew gives a null image, which correctedOrUnchanged turns into the unchanged
        // picture and its failure line.
        if (angle == 0.0)
            return QImage();
        const cv::Point2f centre(static_cast<float>(mat.cols * 0.5), static_cast<float>(mat.rows * 0.5));
        const cv::Mat rotation = cv::getRotationMatrix2D(centre, angle, 1.0);
        cv::Mat result;
        // Turns about the picture's centre onto the side x side canvas; uncovered pixels get white
        // with alpha 0.
        cv::warpAffine(mat, result, rotation, cv::Size(side, side), cv::INTER_LINEAR,
                       cv::BORDER_CONSTANT, cv::Scalar(255, 255, 255, 0));
        return matToQImage(result);
    });
}

QImage sharpenImage(const QImage& image)
{
    if (image.isNull())
        return image;
    // The filtered bytes are read back as ARGB32, so other 32-bit layouts (premultiplied
    // after a free rotation, RGBA byte order) are converted first rather than taken raw.
    const QImage::Format format = image.format();
    const QImage source = format == QImage::Format_RGB32 || format == QImage::Format_ARGB32
        ? image : image.convertToFormat(QImage::Format_ARGB32);
    const cv::Mat mat = cv::Mat(source.height(), source.width(), CV_8UC4,
                                const_cast<uchar*>(source.constBits()),
                                static_cast<size_t>(source.bytesPerLine())).clone();
    // Centre 5 minus the four neighbours: a flat area of value v stays 5v − 4v = v while edges are
    // pushed apart, and results are saturated to 0..255.
    const cv::Mat kernel = (cv::Mat_<float>(3, 3) << 0, -1, 0, -1, 5, -1, 0, -1, 0);
    cv::Mat filtered;
    cv::filter2D(mat, filtered, -1, kernel, cv::Point(-1, -1), 0, cv::BORDER_DEFAULT);
    // copy() gives the image its own pixels, since the wrapped buffer belongs to `filtered`, which
    // ends with this function.
    return QImage(filtered.data, filtered.cols, filtered.rows, static_cast<int>(filtered.step),
                  QImage::Format_ARGB32).copy();
}

bool removeBlackBorder(QImage& image)
{
    if (image.isNull())
        return false;
    const cv::Mat mat = qImageToMat(image);
    cv::Mat grey;
    cv::cvtColor(mat, grey, mat.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
    cv::Mat binary;
    // Otsu picks the threshold; with the inversion, pixels darker than it become 255, so the
    // contours outline dark regions.
    cv::threshold(grey, binary, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);

    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(binary, contours, hierarchy, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    // A uniform page leaves no contour, hence no box to crop to.
    if (contours.empty())
        return false;

    // The crop box is the union of all outer contours' bounding boxes.
    cv::Rect box = cv::boundingRect(contours.front());
    for (size_t i = 1; i < contours.size(); ++i)
        box |= cv::boundingRect(contours[i]);
    image = matToQImage(mat(box));
    return true;
}

void sortCornerPoints(QList<QPointF>& points)
{
    std::stable_sort(points.begin(), points.end(),
                     [](const QPointF& a, const QPointF& b) { return a.y() < b.y(); });
    // Sorted by y, then each pair by x, giving top-left, top-right, bottom-left, bottom-right:
    // (200,8), (190,290), (10,5), (5,300) become (10,5), (200,8), (5,300), (190,290).
    if (points.size() >= 2 && points[0].x() > points[1].x())
        points.swapItemsAt(0, 1);
    if (points.size() >= 4 && points[2].x() > points[3].x())
        points.swapItemsAt(2, 3);
}

QImage correctPerspective(const QImage& image, QList<QPointF>& points)
{
    if (points.size() < 4 || image.isNull())
        return image;
    // Extra points are dropped and the rest sorted in the caller's own list, which keeps that
    // order afterwards.
    points = points.mid(0, 4);
    sortCornerPoints(points);

    return correctedOrUnchanged(image, [&image, &points]() -> QImage {
        const cv::Mat mat = qImageToMat(image);
        const float w = static_cast<float>(mat.cols);
        const float h = static_cast<float>(mat.rows);
        cv::Point2f source[4];
        for (int i = 0; i < 4; ++i)
            source[i] = cv::Point2f(static_cast<float>(points[i].x()), static_cast<float>(points[i].y()));
        // Same corner order as sortCornerPoints, so the marked quadrilateral fills the whole
        // output, which keeps the input's size.
        const cv::Point2f target[4] = {{0, 0}, {w, 0}, {0, h}, {w, h}};
        const cv::Mat transform = cv::getPerspectiveTransform(source, target, cv::DECOMP_LU);
        cv::Mat result;
        cv::warpPerspective(mat, result, transform, mat.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                            cv::Scalar(0, 0, 0, 0));
        return matToQImage(result);
    });
}

} // namespace ImageAlgorithms
