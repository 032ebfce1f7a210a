/*
 * Serves the image-list commands of the WebSocket protocol. handleCommand first validates the
 * frame through checkFrame, then dispatches on the command name. Each handler logs a line and asks
 * the UI side for the work through uiOperationRequired. It then builds its reply from queryState
 * answers that are read after that request. Loads, saves and uploads finish through
 * withOperationError, which adds an "error" key only when the last operation reported one. Uploads
 * read their count and result from the lastUploadResult state instead of the image count.
 */
#include "service/ImageCommandHandler.h"

#include "core/LogText.h"

namespace {

// Document kind of a URL or file name, judged by the suffix of its last path
// segment only: "pdf", "tiff", or empty for anything else.
QString documentKind(const QString& path)
{
    // Either separator counts; with none, lastIndexOf gives -1 and mid(0) keeps the whole string.
    const int slash = qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const QString fileName = path.mid(slash + 1);
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    // A name without a dot, or one ending in a dot, gives an empty suffix. For example
    // "C:\\scans\\page.Tif" gives "tif", which maps to "tiff".
    const QString suffix = dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
    if (suffix == QLatin1String("pdf"))
        return QStringLiteral("pdf");
    if (suffix == QLatin1String("tiff") || suffix == QLatin1String("tif"))
        return QStringLiteral("tiff");
    return QString();
}

// These keys are shared by requests, state answers and replies, so a rename must match all three.
const QString kIndex = QStringLiteral("index");
const QString kUrl = QStringLiteral("url");
const QString kId = QStringLiteral("id");
const QString kDesc = QStringLiteral("desc");
const QString kCount = QStringLiteral("count");
const QString kImageCount = QStringLiteral("imageCount");
const QString kImageIndex = QStringLiteral("imageIndex");
const QString kImageBase64 = QStringLiteral("imageBase64");
const QString kCurrentSelected = QStringLiteral("currentSelected");
const QString kUploadResult = QStringLiteral("uploadResult");

} // namespace

ImageCommandHandler::ImageCommandHandler(QObject* parent)
    : WebSocketProtocolHandler(parent)
{
    // The command names are lower case. supportsCommand matches against exactly this list, and
    // each name has its own branch in handleCommand.
    m_supportedCommands << QStringLiteral("clearall")
                        << QStringLiteral("getimagecount")
                        << QStringLiteral("getallimage")
                        << QStringLiteral("getimagebyid")
                        << QStringLiteral("loadimagefromurl")
                        << QStringLiteral("rotateimage")
                        << QStringLiteral("saveselectedimage")
                        << QStringLiteral("saveallimage")
                        << QStringLiteral("uploadallimageaspdftourl")
                        << QStringLiteral("uploadallimageastifftourl")
                        << QStringLiteral("uploadjpgimagebyindex")
                        << QStringLiteral("saveallimagetolocal")
                        << QStringLiteral("deleteimagebyindex");
}

bool ImageCommandHandler::supportsCommand(const QString& command)
{
    return listHoldsCommand(m_supportedCommands, command);
}

bool ImageCommandHandler::commandMayWait(const QString& command) const
{
    // Modal save dialogs, the download and the uploads.
    static const QStringList waiting{
        QStringLiteral("saveselectedimage"), QStringLiteral("saveallimage"),
        QStringLiteral("loadimagefromurl"), QStringLiteral("uploadallimageaspdftourl"),
        QStringLiteral("uploadallimageastifftourl"), QStringLiteral("uploadjpgimagebyindex")};
    // Only these six commands are reported as able to wait. The other seven only query state or
    // request quick UI operations.
    return listHoldsCommand(waiting, command);
}

QJsonObject ImageCommandHandler::handleCommand(const QJsonObject& request)
{
    QString name;
    QJsonObject refusal;
    // On failure checkFrame fills refusal, which is returned as it is. On success it fills name.
    if (!checkFrame(request, name, refusal))
        return refusal;

    if (name == QLatin1String("clearall"))
        return runOperationOnly(QStringLiteral("清除所有图像"), QStringLiteral("clearAllThumbnails"),
                                QStringLiteral("clearAll"));
    if (name == QLatin1String("getimagecount"))
        return handleGetImageCount();
    if (name == QLatin1String("getallimage"))
        return handleGetAllImage();
    if (name == QLatin1String("getimagebyid"))
        return handleGetImageById(request);
    if (name == QLatin1String("loadimagefromurl"))
        return handleLoadImageFromUrl(request);
    if (name == QLatin1String("rotateimage"))
        return handleRotateImage(request);
    if (name == QLatin1String("saveselectedimage"))
        return runOperationOnly(QStringLiteral("保存选中的图像"), QStringLiteral("saveSelectedImage"),
                                QStringLiteral("saveSelectedImage"));
    if (name == QLatin1String("saveallimage"))
        return runOperationOnly(QStringLiteral("保存所有图像"), QStringLiteral("saveAllImages"),
                                QStringLiteral("saveAllImage"));
    if (name == QLatin1String("uploadallimageaspdftourl"))
        return handleUploadAllImageAsPdfToUrl(request);
    if (name == QLatin1String("uploadallimageastifftourl"))
        return handleUploadAllImageAsTiffToUrl(request);
    if (name == QLatin1String("uploadjpgimagebyindex"))
        return handleUploadJpgImageByIndex(request);
    if (name == QLatin1String("saveallimagetolocal"))
        return handleSaveAllImageToLocal(request);
    if (name == QLatin1String("deleteimagebyindex"))
        return handleDeleteImageByIndex(request);
    // Reached only for a name outside the thirteen branches above, for instance when a caller
    // skips supportsCommand.
    return createErrorResponse(name, QStringLiteral("Command not implemented"));
}

QJsonObject ImageCommandHandler::handleGetImageCount()
{
    emit logMessage(QStringLiteral("获取图像数量"));
    // A single query supplies both the count and the current selection.
    const QJsonObject answer = queryState(QStringLiteral("imageCountAndSelection"));
    QJsonObject reply = createBaseResponse(QStringLiteral("getImageCount"));
    reply.insert(kImageCount, stateValue(answer, kCount));
    reply.insert(kCurrentSelected, stateValue(answer, kCurrentSelected));
    return reply;
}

QJsonObject ImageCommandHandler::handleGetAllImage()
{
    emit logMessage(QStringLiteral("获取所有图像"));
    const QJsonObject answer = queryState(QStringLiteral("allImages"));
    QJsonObject reply = createBaseResponse(QStringLiteral("getAllImage"));
    reply.insert(kImageCount, stateValue(answer, kCount));
    reply.insert(kCurrentSelected, stateValue(answer, kCurrentSelected));
    reply.insert(QStringLiteral("images"), stateValue(answer, QStringLiteral("images")));
    return reply;
}

// Shared by getimagebyid and rotateimage, so both read the same state for one index.
QJsonObject ImageCommandHandler::imageByIndex(int index)
{
    QJsonObject input;
    input.insert(kIndex, index);
    return queryState(QStringLiteral("imageByIndex"), input);
}

QJsonObject ImageCommandHandler::handleGetImageById(const QJsonObject& request)
{
    const int index = readInt(request, kIndex);
    emit logMessage(QStringLiteral("获取图像，索引: %1").arg(index));
    const QJsonObject answer = imageByIndex(index);
    QJsonObject reply = createBaseResponse(QStringLiteral("getImageById"));
    reply.insert(kImageCount, stateValue(answer, kCount));
    // The reply echoes the requested index, not a value taken from the state answer.
    reply.insert(kImageIndex, index);
    reply.insert(kImageBase64, stateValue(answer, kImageBase64));
    return reply;
}

QJsonObject ImageCommandHandler::handleLoadImageFromUrl(const QJsonObject& request)
{
    const QString url = readText(request, kUrl);
    emit logMessage(QStringLiteral("从URL加载图像: %1").arg(LogText::pageText(url)));

    // An empty kind is sent as "image". For example "scan.tif" gives "tiff", while "photo.jpg"
    // gives "image".
    const QString kind = documentKind(url);
    QJsonObject params;
    params.insert(kUrl, url);
    params.insert(QStringLiteral("type"), kind.isEmpty() ? QStringLiteral("image") : kind);
    emit uiOperationRequired(QStringLiteral("loadImageFromUrl"), params);
    return documentReply(QStringLiteral("loadImageFromUrl"));
}

QJsonObject ImageCommandHandler::handleRotateImage(const QJsonObject& request)
{
    const int index = readInt(request, kIndex);
    const int angle = readInt(request, QStringLiteral("angle"));
    emit logMessage(QStringLiteral("旋转图像，索引: %1, 角度: %2")
                        .arg(QString::number(index), QString::number(angle)));

    QJsonObject params;
    params.insert(kIndex, index);
    params.insert(QStringLiteral("angle"), angle);
    // The rotation is requested before the image is read, so the base64 in the reply is read after
    // that request.
    emit uiOperationRequired(QStringLiteral("rotateImage"), params);

    // Reading the image again gives the reply its count and picture for the same index.
    const QJsonObject answer = imageByIndex(index);
    QJsonObject reply = createBaseResponse(QStringLiteral("rotateImage"));
    reply.insert(kImageCount, stateValue(answer, kCount));
    reply.insert(QStringLiteral("angle"), angle);
    reply.insert(kImageBase64, stateValue(answer, kImageBase64));
    return reply;
}

QJsonObject ImageCommandHandler::handleSaveAllImageToLocal(const QJsonObject& request)
{
    const QString filename = readText(request, QStringLiteral("filename"));
    emit logMessage(QStringLiteral("保存所有图像到本地: %1").arg(LogText::pageText(filename)));

    const QString kind = documentKind(filename);
    QJsonObject params;
    params.insert(QStringLiteral("filename"), filename);
    // A filename that is neither PDF nor TIFF, such as "out.png", is sent with format "unknown".
    params.insert(QStringLiteral("format"), kind.isEmpty() ? QStringLiteral("unknown") : kind);
    emit uiOperationRequired(QStringLiteral("saveAllImagesToLocal"), params);
    return documentReply(QStringLiteral("saveAllImageToLocal"));
}

// Used by the load and save-to-local commands: their reply carries only the image count plus any
// operation error.
QJsonObject ImageCommandHandler::documentReply(const QString& replyType)
{
    // The count is read after the UI request was emitted.
    const QJsonObject answer = queryState(QStringLiteral("imageCount"));
    QJsonObject reply = createBaseResponse(replyType);
    reply.insert(kImageCount, stateValue(answer, kCount));
    return withOperationError(reply);
}

QJsonObject ImageCommandHandler::withOperationError(QJsonObject reply)
{
    // A load, save or upload that failed says why; a done one has no
    // "error", so pages that only read the other keys are served alike.
    const QString error = queryState(QStringLiteral("lastOperationError")).value(QStringLiteral("error")).toString();
    if (!error.isEmpty())
        reply.insert(QStringLiteral("error"), error);
    return reply;
}

QJsonObject ImageCommandHandler::uploadAllImages(const QJsonObject& request,
                                                 const QString& format,
                                                 const QString& logLine,
                                                 const QString& replyType)
{
    // The URL, id and desc are passed to the UI as read from the request, with format fixed by the
    // caller.
    const QString url = readText(request, kUrl);
    emit logMessage(logLine.arg(LogText::pageText(url)));

    QJsonObject params;
    params.insert(kUrl, url);
    params.insert(kId, readText(request, kId));
    params.insert(kDesc, readText(request, kDesc));
    params.insert(QStringLiteral("format"), format);
    emit uiOperationRequired(QStringLiteral("uploadAllImages"), params);
    // The reply type is set here, and uploadReply adds the upload state and any error.
    return uploadReply(createBaseResponse(replyType));
}

QJsonObject ImageCommandHandler::uploadReply(QJsonObject reply)
{
    const QJsonObject answer = queryState(QStringLiteral("lastUploadResult"));
    // The upload state names its count imageCount, unlike the count key of the other queries.
    reply.insert(kImageCount, stateValue(answer, kImageCount));
    reply.insert(kUploadResult, stateValue(answer, kUploadResult));
    return withOperationError(reply);
}

QJsonObject ImageCommandHandler::handleUploadAllImageAsPdfToUrl(const QJsonObject& request)
{
    // The PDF and TIFF uploads differ only in format, log line and reply type.
    return uploadAllImages(request, QStringLiteral("pdf"),
                           QStringLiteral("上传所有图像为PDF到: %1"),
                           QStringLiteral("uploadAllImageAsPdfToUrl"));
}

QJsonObject ImageCommandHandler::handleUploadAllImageAsTiffToUrl(const QJsonObject& request)
{
    return uploadAllImages(request, QStringLiteral("tiff"),
                           QStringLiteral("上传所有图像为TIFF到: %1"),
                           QStringLiteral("uploadAllImageAsTiffToUrl"));
}

QJsonObject ImageCommandHandler::handleUploadJpgImageByIndex(const QJsonObject& request)
{
    const int index = readInt(request, kIndex);
    const QString url = readText(request, kUrl);
    emit logMessage(QStringLiteral("上传JPEG图像，索引: %1 到: %2").arg(QString::number(index), LogText::pageText(url)));

    QJsonObject params;
    params.insert(kIndex, index);
    params.insert(kUrl, url);
    params.insert(kId, readText(request, kId));
    params.insert(kDesc, readText(request, kDesc));
    emit uiOperationRequired(QStringLiteral("uploadJpgByIndex"), params);

    QJsonObject reply = createBaseResponse(QStringLiteral("uploadJpgImageByIndex"));
    // The index is added before uploadReply adds the count, the result and any error.
    reply.insert(kImageIndex, index);
    return uploadReply(reply);
}

QJsonObject ImageCommandHandler::handleDeleteImageByIndex(const QJsonObject& request)
{
    const int index = readInt(request, kIndex);
    emit logMessage(QStringLiteral("删除图像，索引: %1").arg(index));

    QJsonObject params;
    params.insert(kIndex, index);
    emit uiOperationRequired(QStringLiteral("deleteImageByIndex"), params);

    // The count is read after the delete request, while the reply echoes the requested index.
    const QJsonObject answer = queryState(QStringLiteral("imageCount"));
    QJsonObject reply = createBaseResponse(QStringLiteral("deleteImageByIndex"));
    reply.insert(kImageCount, stateValue(answer, kCount));
    reply.insert(kImageIndex, index);
    return reply;
}
