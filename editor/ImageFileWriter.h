#pragma once

#include <QImage>
#include <QString>

// Writes `image` to `path` in the format that the path's suffix names, with the
// writer's default quality. The picture goes to a temporary file beside the target,
// which replaces the target only once the whole picture is written: a failed write
// leaves an existing file as it was. A suffix without an image writer (".gif",
// ".bak", none) is refused before anything on disk is touched, and so is a target
// that exists but is no regular file (a device, a pipe, a folder). Returns whether
// the file now holds the picture.
bool writeImageFile(const QImage& image, const QString& path);
