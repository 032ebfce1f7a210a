#include "documents/ThumbnailListWidget.h"

#include "documents/ImageFiles.h"
#include "documents/PageReadAhead.h"
#include "documents/TiffPages.h"

#include <QDebug>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>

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
    TiffPageWriter writer;
    if (!writer.open(path)) {
        qWarning() << "Failed to open output TIFF file";
        return false;
    }
    PageReadAhead<QImage> pages(filePaths(), readImageFile);
    for (int row = 0; row < count(); ++row) {
        QImage image = pages.next();
        if (image.isNull()) {
            writer.close();
            return false;
        }
        if (limited && (image.width() > maxWidth || image.height() > maxHeight))
            image = image.scaled(maxWidth, maxHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (!writer.writePage(image)) {
            // A failed write would otherwise be reported as a complete file.
            qWarning() << "Failed to write TIFF page" << row;
            writer.close();
            return false;
        }
    }
    return writer.close();
}

bool ThumbnailListWidget::exportToPdf(const QString& path)
{
    QPrinter printer(QPrinter::ScreenResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    printer.setFullPage(true);
    QPageLayout layout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0));
    layout.setMinimumMargins(QMarginsF(0, 0, 0, 0));
    layout.setMargins(QMarginsF(0, 0, 0, 0));
    printer.setPageLayout(layout);

    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    PageReadAhead<QImage> pages(filePaths(), readImageFile);
    for (int row = 0; row < count(); ++row) {
        const QImage image = pages.next();
        if (image.isNull()) {
            painter.end();
            return false;
        }
        const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
        painter.drawImage(QRect(0, 0, page.width(), page.height()), image);
        if (row + 1 < count())
            printer.newPage();
    }
    return painter.end();
}
