#pragma once

#include <QImage>
#include <QString>

// Page files as the scanner writes them: PNG, lossless, at the fastest zlib
// setting that keeps noisy scans within a few percent of the default size
// (level 1, the Up filter, run-length strategy); stretches of clean content,
// where run lengths miss the repeats, get lazy matching when that is smaller.
// A file written this way is remembered decoded (DecodedPageCache), so the
// thumbnail, the page events and the editor need not read back what was
// written a moment ago.
//
// Returns false, with the picture not remembered, when the file cannot be
// written whole; a file that was not there before is then removed again.
// Paths whose suffix is not "png" are written in the format of their suffix
// through writeImageFileSafely.
bool writePageImage(const QImage& image, const QString& path);

// Writes `image` as PNG to `path` with the settings above; false on any write
// failure. Pictures of a layout the fast path does not cover (16-bit
// channels, palettes with transparency) go through Qt's PNG writer.
bool writeFastPng(const QImage& image, const QString& path);
