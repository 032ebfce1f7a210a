#pragma once

#include <QString>

#include <functional>

class QImage;

enum class PdfReadResult { Read, NoContext, CannotOpen };

// Renders every page of a PDF at 72 dpi (one pixel per point) on white into
// 24-bit RGB images and hands them to onPage in page order. A page that
// fails to load or render is skipped; every library resource is released.
PdfReadResult readPdfPages(const QString& path, const std::function<void(const QImage&)>& onPage);
