#pragma once

#include "service/WebSocketProtocolHandler.h"

// Serves the image-list commands: count, fetch, rotate, delete, clear, load,
// save and upload the collected images.
class ImageCommandHandler : public WebSocketProtocolHandler
{
    Q_OBJECT

public:
    explicit ImageCommandHandler(QObject* parent = nullptr);

    QJsonObject handleCommand(const QJsonObject& request) override;
    bool supportsCommand(const QString& command) override;
    bool commandMayWait(const QString& command) const override;

private:
    QJsonObject handleGetImageCount();
    QJsonObject handleGetAllImage();
    QJsonObject handleGetImageById(const QJsonObject& request);
    QJsonObject handleLoadImageFromUrl(const QJsonObject& request);
    QJsonObject handleRotateImage(const QJsonObject& request);
    QJsonObject handleSaveAllImageToLocal(const QJsonObject& request);
    QJsonObject handleUploadAllImageAsPdfToUrl(const QJsonObject& request);
    QJsonObject handleUploadAllImageAsTiffToUrl(const QJsonObject& request);
    QJsonObject handleUploadJpgImageByIndex(const QJsonObject& request);
    QJsonObject handleDeleteImageByIndex(const QJsonObject& request);

    QJsonObject uploadAllImages(const QJsonObject& request, const QString& format,
                                const QString& logLine, const QString& replyType);
    QJsonObject imageByIndex(int index);
    // Reply of a document load or save: the image count, and "error" with
    // the reason when the operation did nothing.
    QJsonObject documentReply(const QString& replyType);
    // An upload's reply: the image count and reply text kept by the other
    // side, and "error" when the upload failed.
    QJsonObject uploadReply(QJsonObject reply);
    // The reply with "error" added when the command's load, save or upload failed.
    QJsonObject withOperationError(QJsonObject reply);

    QStringList m_supportedCommands;
};
