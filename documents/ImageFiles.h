#pragma once

#include <QImage>
#include <QString>

// Reads an image file with its format detected from the content, without
// orientation correction. A null image for an unreadable file or an empty
// path (a page that has no file).
QImage readImageFile(const QString& path);
