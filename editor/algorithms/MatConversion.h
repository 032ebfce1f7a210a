#pragma once

#include <QImage>
#include <opencv2/core.hpp>

// Conversions between the editor's QImage and OpenCV matrices of 8-bit channels
// in OpenCV's blue-green-red order.

// Returns a matrix that owns its own copy of the pixels:
// Format_RGB32 / Format_ARGB32 -> CV_8UC4 (bytes as they are: B, G, R, A in memory),
// Format_RGB888 -> CV_8UC3 (red and blue exchanged),
// any other format -> debug line "Image format not supported: <format>", then the
// image converted to Format_ARGB32 and taken as CV_8UC4.
cv::Mat qImageToMat(const QImage& image);

// Returns a deep-copied QImage: CV_8UC1 -> Format_Grayscale8, CV_8UC3 -> Format_RGB888
// (red and blue exchanged back), CV_8UC4 -> Format_ARGB32. The matrix's row step is the
// bytes per line, so regions of interest convert as well.
// Throws std::runtime_error("Unsupported cv::Mat type.") for any other matrix type.
QImage matToQImage(const cv::Mat& mat);
