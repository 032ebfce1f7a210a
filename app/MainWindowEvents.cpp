// Events pushed to every connected page: scanned pages, edited and saved
// images, deletions, moves and the Upload button.

#include "app/MainWindow.h"

#include "core/ImageFiles.h"
#include "documents/ThumbnailListWidget.h"
#include "service/WebSocketServerManager.h"
#include "ui_MainWindow.h"

#include <QFuture>
#include <QJsonObject>
#include <QtConcurrent/QtConcurrentRun>

namespace {

QJsonObject pageEvent(const QString& cmdType, const ThumbnailListWidget* list)
{
    return QJsonObject{{QStringLiteral("cmd_type"), cmdType},
                       {QStringLiteral("imageCount"), list->count()}};
}

// An image event for `row`, carrying `base64` as its picture.
QJsonObject imageEventWith(const QString& cmdType, const ThumbnailListWidget* list, int row,
                           const QString& base64)
{
    QJsonObject event = pageEvent(cmdType, list);
    event.insert(QStringLiteral("imageIndex"), row);
    event.insert(QStringLiteral("imageBase64"), base64);
    return event;
}

// An image event for `row`, carrying the file at `path` as base64 JPEG.
QJsonObject imageEvent(const QString& cmdType, const ThumbnailListWidget* list, int row,
                       const QString& path)
{
    return imageEventWith(cmdType, list, row, list->imageFileToBase64(path));
}

// Without a server the event is built and dropped.
void sendToPages(WebSocketServerManager* server, const QJsonObject& event)
{
    if (server)
        server->broadcastMessage(event);
}

} // namespace

void MainWindow::scanPageAvailable(QString filename)
{
    emit log(QStringLiteral("扫描到图片:") + filename);
    ThumbnailListWidget* list = ui->thumbList;
    // The page's JPEG value is made on a worker thread while the list makes
    // the thumbnail; the file does not change in between.
    const QFuture<QString> base64 = QtConcurrent::run(imageFileToJpegBase64, filename);
    // Into an empty selection this also loads the page into the editor, whose
    // "imageEdited" for row 0 goes out before this event.
    list->addImage(filename);
    sendToPages(m_wsServer,
                imageEventWith(QStringLiteral("getImageById"), list, list->count() - 1, base64.result()));
}

void MainWindow::onImageViewEdited()
{
    ThumbnailListWidget* list = ui->thumbList;
    const int row = list->currentImageIndex();
    if (row < 0)
        return;
    // The stored file: an edit reaches the pages once it is saved.
    sendToPages(m_wsServer, imageEvent(QStringLiteral("imageEdited"), list, row, list->filePathAt(row)));
}

void MainWindow::onImageViewSaved(QString imagePath)
{
    ThumbnailListWidget* list = ui->thumbList;
    const int row = list->currentImageIndex();
    if (row < 0)
        return;
    sendToPages(m_wsServer, imageEvent(QStringLiteral("imageEdited"), list, row, imagePath));
}

void MainWindow::onThumbnailImageDeleted(int imageIndex)
{
    QJsonObject event = pageEvent(QStringLiteral("imageDeleted"), ui->thumbList);
    event.insert(QStringLiteral("imageIndex"), imageIndex);
    sendToPages(m_wsServer, event);
}

void MainWindow::onImageDeleted()
{
    QJsonObject event = pageEvent(QStringLiteral("imageDeleted"), ui->thumbList);
    event.insert(QStringLiteral("imageIndex"), ui->thumbList->currentImageIndex());
    sendToPages(m_wsServer, event);
}

void MainWindow::onThumbnailListImageDragged(int beforeIndex, int afterIndex)
{
    QJsonObject event = pageEvent(QStringLiteral("imageDrap"), ui->thumbList);
    event.insert(QStringLiteral("beforeIndex"), beforeIndex);
    event.insert(QStringLiteral("afterIndex"), afterIndex);
    sendToPages(m_wsServer, event);
}

void MainWindow::on_btnUpload_clicked()
{
    sendToPages(m_wsServer, pageEvent(QStringLiteral("upload"), ui->thumbList));
    emit log(QStringLiteral("已通知前端页面进行图像上传操作"));
}
