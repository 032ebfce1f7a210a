#include "documents/ThumbnailListWidget.h"

#include "core/ImageFiles.h"
#include "core/SafeOutputFile.h"
#include "core/PageReadAhead.h"
#include "documents/TiffPages.h"

#include <QDebug>
#include <QGuiApplication>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QScreen>

namespace {

// The resolution of the printing system's screen-resolution mode.
int screenResolution()
{
    if (QCoreApplication::testAttribute(Qt::AA_Use96Dpi))
        return 96;
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? qRound(screen->logicalDotsPerInchY()) : 100;
}

} // namespace

QString ThumbnailListWidget::imageFileToBase64(const QString& path) const
{
    return imageFileToJpegBase64(path);
}

bool ThumbnailListWidget::saveAllToTiff(const QString& path)
{
    return saveTiff(path, 0, 0);
}

bool ThumbnailListWidget::saveAllToTiffLimited(const QString& path, int maxWidth, int maxHeight)
{
    return saveTiff(path, maxWidth, maxHeight);
}

// maxWidth and maxHeight of 0 mean no limit.
bool ThumbnailListWidget::saveTiff(const QString& path, int maxWidth, int maxHeight)
{
    const bool limited = maxWidth > 0 || maxHeight > 0;
    SafeOutputFile output(path);
    TiffPageWriter writer;
    if (!output.open() || !writer.open(output.file())) {
        qWarning() << "Failed to open output TIFF file";
        return false;
    }
    PageReadAhead<QImage> pages(filePaths(), readImageFile);
    for (int row = 0; row < count(); ++row) {
        QImage image = pages.next();
        if (image.isNull()) {
            // The pages before an unreadable entry are still a finished file;
            // without any, the file that was there stays (or none is made).
            if (row > 0 && writer.close())
                output.commit();
            return false;
        }
        if (limited && (image.width() > maxWidth || image.height() > maxHeight))
            image = image.scaled(maxWidth, maxHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (!writer.writePage(image)) {
            // A failed write would otherwise be reported as a complete file.
            qWarning() << "Failed to write TIFF page" << row;
            return false;
        }
    }
    return writer.close() && output.commit();
}

bool ThumbnailListWidget::exportToPdf(const QString& path)
{
    // Written through a device of our own: the PDF writer's end() reports
    // success even when its file writes failed (a full disk).
    SafeOutputFile output(path);
    if (!output.open())
        return false;
    QPdfWriter writer(output.device());
    writer.setResolution(screenResolution());
    QPageLayout layout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0));
    layout.setMinimumMargins(QMarginsF(0, 0, 0, 0));
    layout.setMargins(QMarginsF(0, 0, 0, 0));
    writer.setPageLayout(layout);

    QPainter painter;
    if (!painter.begin(&writer))
        return false;
    int drawn = 0;
    PageReadAhead<QImage> pages(filePaths(), readImageFile);
    for (int row = 0; row < count(); ++row) {
        const QImage image = pages.next();
        if (image.isNull())
            break;
        const QRect page = writer.pageLayout().paintRectPixels(writer.resolution());
        painter.drawImage(QRect(0, 0, page.width(), page.height()), image);
        ++drawn;
        if (row + 1 < count())
            writer.newPage();
    }
    const bool ended = painter.end();
    const bool complete = drawn == count();
    // The pages before an unreadable entry are still a finished document;
    // without any, the file that was there stays (or none is made).
    if (!complete && drawn == 0)
        return false;
    if (!output.commit()) {
        qWarning().noquote() << "Failed to write PDF file:" << output.errorString();
        return false;
    }
    return ended && complete;
}
