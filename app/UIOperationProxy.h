#pragma once

#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>

class ImageView;
class Scanner;
class ThumbnailListWidget;
namespace Ui {
class MainWindow;
}

// Carries out the UI operations that the command handlers ask for on the
// window's form and image list, and answers their state queries. An
// operation's answer goes back to the window only; a state answer becomes
// the handler's reply data, so its keys are fixed.
class UIOperationProxy : public QObject
{
    Q_OBJECT

public:
    UIOperationProxy(Ui::MainWindow* ui, QObject* parent);

    void setThumbnailList(ThumbnailListWidget* list);
    void setImageView(ImageView* view);
    void setScanner(Scanner* scanner);

    QJsonObject executeOperation(const QString& operation, const QJsonObject& params);
    QJsonObject getUIState(const QString& stateType, const QJsonObject& query) const;

    // Folder that receives the documents a page saves by file name.
    static QString localExportFolder();

signals:
    void logMessage(QString message);
    void startScanRequested();
    void showMainWindowRequested();
    void hideMainWindowRequested();
    void focusMainWindowRequested();

private:
    QJsonObject selectDevice(const QJsonObject& params);
    QJsonObject setScanParameters(const QJsonObject& params);
    QJsonObject startScan(const QJsonObject& params);
    QJsonObject showMainWindow(const QJsonObject& params);
    QJsonObject hideMainWindow(const QJsonObject& params);
    QJsonObject focusMainWindow(const QJsonObject& params);
    QJsonObject clearAllThumbnails(const QJsonObject& params);
    QJsonObject loadImageFromUrl(const QJsonObject& params);
    QJsonObject rotateImage(const QJsonObject& params);
    QJsonObject saveSelectedImage(const QJsonObject& params);
    QJsonObject saveAllImages(const QJsonObject& params);
    QJsonObject saveAllImagesToLocal(const QJsonObject& params);
    QJsonObject deleteImageByIndex(const QJsonObject& params);
    QJsonObject uploadAllImages(const QJsonObject& params);
    QJsonObject uploadJpgByIndex(const QJsonObject& params);

    // True, with a log line, while a dialog that a page opened waits.
    bool pageDialogOpen(const QString& operation);

    // Answer of a document load, save or upload, its failure text kept for the page.
    QJsonObject operationFailed(const QString& error);
    QJsonObject operationSucceeded();
    // Answer of an upload: its reply text and failure ("" when the server
    // answered) are kept for the command's reply.
    QJsonObject uploadAnswer(const QString& result, const QString& failure);
    QJsonObject uploadNotSent(const QString& error);
    QJsonObject scanSettings() const;
    QJsonObject devicesList() const;
    int imageCount() const;
    int currentSelected() const;

    Ui::MainWindow* ui;
    ThumbnailListWidget* m_thumbnailList = nullptr;
    ImageView* m_imageView = nullptr;
    Scanner* m_scanner = nullptr;
    // The reply text of the last upload command; "" after one refused for
    // its input (no URL, another format). Read by its command as
    // m_lastOperationError is.
    QString m_lastUploadResult;
    // Why the last document load, save or upload failed ("" when it did its
    // work). Set as the operation returns; the command that ran it reads it
    // through the state "lastOperationError" before the event loop turns
    // again, so a command running meanwhile cannot change it in between.
    QString m_lastOperationError;
    // Documents that saveAllImagesToLocal wrote in this run; only these may
    // be replaced at a page's request.
    QSet<QString> m_localExports;
    // A page-opened dialog is waiting for the user; at most one at a time.
    bool m_pageDialogOpen = false;
};
