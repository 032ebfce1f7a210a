#pragma once

#include <QString>

#include <functional>

class QImage;

enum class PdfReadResult { Read, NoContext, CannotOpen };

// Renders every page of a PDF at 72 dpi (one pixel per point) on white into
// 32-bit RGB images and hands them to onPage in page order. A page larger
// than the drawn page limit is rendered at the scale that fits it. A page
// that fails to load or render, or whose page tree entry is no page object,
// is skipped, and reading stops at the bounds of DocumentPageRun; every
// library resource is released.
PdfReadResult readPdfPages(const QString& path, const std::function<void(const QImage&)>& onPage);
