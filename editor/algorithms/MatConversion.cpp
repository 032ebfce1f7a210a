/*
 * Converts between QImage and OpenCV matrices in both directions, always handing back data that
 * owns its own pixels. wrap() builds a matrix header over an image's bytes with its row stride,
 * without copying. Each conversion therefore clones while the image it wraps is still alive.
 */
#include "editor/algorithms/MatConversion.h"

#include <QDebug>
#include <QMetaEnum>

#include <stdexcept>

namespace {

QString formatName(QImage::Format format)
{
    const QMetaEnum meta = QMetaEnum::fromType<QImage::Format>();
    const char* key = meta.valueToKey(format);
    // When the format has no enum key, its number is printed instead.
    return key ? QString::fromLatin1(key) : QString::number(format);
}

cv::Mat wrap(const QImage& image, int type)
{
    // The const_cast is needed only because the cv::Mat constructor takes a non-const pointer. The
    // returned header borrows the image's memory.
    return cv::Mat(image.height(), image.width(), type, const_cast<uchar*>(image.constBits()),
                   static_cast<size_t>(image.bytesPerLine()));
}

} // namespace

cv::Mat qImageToMat(const QImage& image)
{
    switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        return wrap(image, CV_8UC4).clone();
    case QImage::Format_RGB888: {
        // `swapped` is a temporary, so the clone on the next line must happen before it goes out
        // of scope.
        const QImage swapped = image.rgbSwapped();
        return wrap(swapped, CV_8UC3).clone();
    }
    default: {
        qDebug().noquote() << "Image format not supported: " + formatName(image.format());
        const QImage converted = image.convertToFormat(QImage::Format_ARGB32);
        return wrap(converted, CV_8UC4).clone();
    }
    }
}

QImage matToQImage(const cv::Mat& mat)
{
    QImage::Format format;
    switch (mat.type()) {
    case CV_8UC1:
        format = QImage::Format_Grayscale8;
        break;
    case CV_8UC3:
        format = QImage::Format_RGB888;
        break;
    case CV_8UC4:
        format = QImage::Format_ARGB32;
        break;
    default:
        throw std::runtime_error("Unsupported cv::Mat type.");
    }
    // `view` shares the matrix's memory. copy() and rgbSwapped() both return images with their own
    // data, so the result outlives the matrix.
    const QImage view(mat.data, mat.cols, mat.rows, static_cast<int>(mat.step), format);
    return format == QImage::Format_RGB888 ? view.rgbSwapped() : view.copy();
}
