#pragma once

#include "core/InputLimits.h"

#include <QListWidget>
#include <QString>

class QImage;
class ThumbnailItem;

// The ordered image list shown as a strip of thumbnails. Row n is image n
// everywhere in the system. Entries carry their image file path under
// Qt::UserRole; pages imported from documents carry an empty path.
class ThumbnailListWidget : public QListWidget
{
    Q_OBJECT

public:
    explicit ThumbnailListWidget(QWidget* parent = nullptr);

    void addImage(const QString& path);
    void addThumbnailItem(const ThumbnailItem& item);
    void addImageFromQImage(const QImage& image);
    int currentImageIndex() const;
    void deleteImageAt(int index);
    // False when nothing was rotated: the file could not be read, its format
    // cannot be written, the result would be over the page size limit, or the
    // write failed; the file is then left as it was.
    bool rotateImage(int index, int angle);

    // Encoding and export
    QString imageFileToBase64(const QString& path) const;
    bool saveAllToTiff(const QString& path);
    bool saveAllToTiffLimited(const QString& path, int maxWidth, int maxHeight);
    bool exportToPdf(const QString& path);

    // Import; each load returns "" when it appended at least one page, else
    // the reason why it appended none (a short English text).
    QString loadPdfFromUrl(const QString& url);
    QString loadTiffFromUrl(const QString& url);
    // On failure, false and the reason in *failure when that is given.
    bool downloadFile(const QString& url, const QString& localPath, QString* failure = nullptr);
    QString loadPdf(const QString& path);
    QString loadTiff(const QString& path);

    // Upload; each returns the upload reply text. When failure is given, it
    // gets "" after a request the server answered without an error status,
    // else a short English text that says what failed.
    QString uploadAllAsPdf(const QString& url, const QString& id, const QString& desc,
                           QString* failure = nullptr);
    QString uploadAllAsTiff(const QString& url, const QString& id, const QString& desc,
                            QString* failure = nullptr);
    QString uploadJpgByIndex(const QString& url, const QString& id, const QString& desc, int index,
                             QString* failure = nullptr);
    QString uploadFile(const QString& url, const QString& filePath, const QString& mimeType,
                       const QString& fileName, int imageCount, const QString& id, const QString& desc,
                       QString* failure = nullptr);

    // File path of the entry at row, "" for a page without a file.
    QString filePathAt(int row) const;
    // The file paths of all entries, in list order.
    QStringList filePaths() const;

    // The download size cap and the stall window of downloads and uploads:
    // its time and the bytes to move within it (InputLimits by default; tests
    // lower them).
    void setTransferLimits(qint64 maxDownloadBytes, int stallMs,
                           qint64 stallBytes = InputLimits::kTransferStallBytes);

signals:
    void imageSelected(QString imagePath);
    void imageCountChanged();
    void downloadProgress(qlonglong bytesReceived, qlonglong bytesTotal);
    void imageDragged(int beforeIndex, int afterIndex);
    void imageDeleted(int imageIndex);

public slots:
    void updateThumbnail(QString imagePath);
    void deleteCurrentThumbnail();
    void clearAllThumbnails();
    void onThumbnailClicked(QListWidgetItem* item);
    void onContextMenu(QPoint pos);
    void deleteSelectedThumbnail();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    void removeEntry(int row, bool deleteFile);
    bool saveTiff(const QString& path, int maxWidth, int maxHeight);
    QString loadFromUrl(const QString& url, const QString& ext, QString (ThumbnailListWidget::*load)(const QString&));
    QString uploadDocument(const QString& url, const QString& id, const QString& desc, const QString& ext,
                           const QString& mimeType, bool (ThumbnailListWidget::*write)(const QString&),
                           QString* failure);
    // Sends the written file and removes it; the reply text.
    QString sendUploadFile(const QString& url, const QString& path, const QString& mimeType, int imageCount,
                           const QString& id, const QString& desc, QString* failure);
    // "" when the entry's JPEG is at path, else why it is not.
    QString writeJpegOfEntry(int index, const QString& path) const;
    // Why the list could not be written as one document.
    QString documentWriteFailure() const;
    void setEntryIcon(int row, const QString& path);

    qint64 m_maxDownloadBytes;
    int m_transferStallMs;
    qint64 m_transferStallBytes;
};
