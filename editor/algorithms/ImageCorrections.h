#pragma once

#include <QImage>
#include <QList>
#include <QPointF>
#include <opencv2/core.hpp>

// Whole-image corrections built on OpenCV.
namespace ImageAlgorithms {

// Skew angle in degrees: Canny (50, 200), Hough lines with thresholds 300, then 200,
// then 150 until one line is found; mean theta of all lines / pi * 180 - 90.
// 0 when no line is found.
double detectSkewAngle(const cv::Mat& mat);

// Rotates the page by its skew angle about its centre onto a square canvas whose side
// is the source's diagonal (border white, alpha 0). Returns the image unchanged (with
// the debug line "矫正失败！") when no line was found, when the canvas would be over
// the page pixel limit, or when OpenCV or memory fail.
QImage deskewImage(const QImage& image);

// 3 x 3 sharpening (0 -1 0 / -1 5 -1 / 0 -1 0) over all four channels. Images other
// than Format_RGB32 / Format_ARGB32 are converted to Format_ARGB32 first; the result is
// Format_ARGB32.
QImage sharpenImage(const QImage& image);

// Crops the image in place to the bounding box of all outer contours of its dark
// content (Otsu threshold). An image without any contour stays unchanged.
// Returns whether the image was cropped.
bool removeBlackBorder(QImage& image);

// Orders four corner points as top-left, top-right, bottom-left, bottom-right: stable
// sort by y, then each pair ordered by x.
void sortCornerPoints(QList<QPointF>& points);

// Sorts `points` in place (sortCornerPoints) and warps the quadrilateral they span
// onto the whole image (same size, black transparent border). With fewer than four
// points the image is returned unchanged and the points are left alone; only the
// first four points are used. A picture that OpenCV cannot warp (a side of 32767
// pixels or more) or that memory cannot hold is returned unchanged, with the debug
// line "矫正失败！".
QImage correctPerspective(const QImage& image, QList<QPointF>& points);

} // namespace ImageAlgorithms
