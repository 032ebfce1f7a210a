/*
 * Writes the list's pages into a temporary PDF, TIFF or JPEG file and posts it as multipart form
 * data with the fields imageCount, id and desc. The return value is the server's response body, or
 * uploadErrorText's text on failure; *failure, when given, receives a readable reason.
 * uploadAllAsPdf and uploadAllAsTiff go through uploadDocument, and uploadJpgByIndex goes through
 * writeJpegOfEntry. Both paths end in sendUploadFile, which deletes the temporary file once
 * uploadFile returns. uploadFile blocks in a local event loop until the reply finishes.
 */
#include "documents/ThumbnailListWidget.h"

#include "core/ImageFiles.h"
#include "core/LogText.h"
#include "core/PageFiles.h"
#include "documents/TransferStallGuard.h"
#include "documents/UploadReply.h"

#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace {

// This fixed User-Agent header is sent with every upload.
const char* const UserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/88.0.3029.110 Safari/537.36";

// The body is sent as given, with no content type of its own; id and desc arrive here as UTF-8.
QHttpPart fieldPart(const char* name, const QByteArray& body)
{
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"%1\"").arg(QLatin1String(name)));
    part.setBody(body);
    return part;
}

// Gives the caller the reason of a failed upload, when it asked for one.
void tellFailure(QString* failure, const QString& text)
{
    if (failure)
        *failure = text;
}

// The upload that sent nothing because its file was not made.
QString fileNotMade(const QString& reason, QString* failure)
{
    qDebug() << "Failed to create temporary file";
    tellFailure(failure, reason);
    // The caller gets the specific reason through failure, while the return value is always the
    // same fixed text passed through uploadErrorText.
    return uploadErrorText(QStringLiteral("create temp file failed!"));
}

} // namespace

QString ThumbnailListWidget::uploadAllAsPdf(const QString& url, const QString& id, const QString& desc,
                                            QString* failure)
{
    return uploadDocument(url, id, desc, QStringLiteral(".pdf"), QStringLiteral("application/pdf"),
                          &ThumbnailListWidget::exportToPdf, failure);
}

QString ThumbnailListWidget::uploadAllAsTiff(const QString& url, const QString& id, const QString& desc,
                                             QString* failure)
{
    return uploadDocument(url, id, desc, QStringLiteral(".tiff"), QStringLiteral("image/tiff"),
                          &ThumbnailListWidget::saveAllToTiff, failure);
}

QString ThumbnailListWidget::uploadJpgByIndex(const QString& url, const QString& id, const QString& desc, int index,
                                              QString* failure)
{
    // imageCount is the whole list's count, even though only the single entry at index is sent.
    const int imageCount = count();
    const QString path = makeTempFilePath(QStringLiteral(".jpg"));
    // An empty string means the JPEG was written. Otherwise the text says why, and no upload is
    // attempted.
    const QString notWritten = writeJpegOfEntry(index, path);
    if (!notWritten.isEmpty()) {
        QFile::remove(path);
        return fileNotMade(notWritten, failure);
    }
    return sendUploadFile(url, path, QStringLiteral("image/jpeg"), imageCount, id, desc, failure);
}

QString ThumbnailListWidget::writeJpegOfEntry(int index, const QString& path) const
{
    if (index < 0 || index >= count())
        return QStringLiteral("No image at index %1").arg(index);
    const QString source = filePathAt(index);
    // An entry whose path is empty has no file to re-encode.
    if (source.isEmpty())
        return QStringLiteral("Image %1 has no file of its own").arg(index);
    const QImage image = readImageFile(source);
    if (image.isNull())
        return QStringLiteral("The file of image %1 could not be read").arg(index);
    // JPEG written at quality 100.
    if (!writeImageFileSafely(image, path, "JPG", 100))
        return QStringLiteral("The JPEG file to upload could not be written");
    return QString();
}

QString ThumbnailListWidget::documentWriteFailure() const
{
    // A page imported from a document has no file for the writers to read.
    const int fileless = filePaths().indexOf(QString());
    return fileless >= 0 ? QStringLiteral("Image %1 has no file of its own").arg(fileless)
                         : QStringLiteral("The document could not be written");
}

QString ThumbnailListWidget::uploadDocument(const QString& url, const QString& id, const QString& desc,
                                            const QString& ext, const QString& mimeType,
                                            bool (ThumbnailListWidget::*write)(const QString&), QString* failure)
{
    const int imageCount = count();
    const QString path = makeTempFilePath(ext);
    // write is exportToPdf or saveAllToTiff, either of which can fail part-way through.
    if (!(this->*write)(path)) {
        // A writer that failed part-way leaves a partial file behind.
        QFile::remove(path);
        return fileNotMade(documentWriteFailure(), failure);
    }
    return sendUploadFile(url, path, mimeType, imageCount, id, desc, failure);
}

QString ThumbnailListWidget::sendUploadFile(const QString& url, const QString& path, const QString& mimeType,
                                            int imageCount, const QString& id, const QString& desc,
                                            QString* failure)
{
    // The form's filename is the temporary file's own name, including its extension.
    const QString reply = uploadFile(url, path, mimeType, QFileInfo(path).fileName(), imageCount, id, desc, failure);
    QFile::remove(path);
    return reply;
}

QString ThumbnailListWidget::uploadFile(const QString& url, const QString& filePath, const QString& mimeType,
                                        const QString& fileName, int imageCount, const QString& id,
                                        const QString& desc, QString* failure)
{
    // Texts of a failed transfer, for the debug output and the caller.
    const auto reportFailure = [failure](const QString& error) {
        qDebug().noquote().nospace() << "Error: " << LogText::pageText(error);
        tellFailure(failure, QStringLiteral("Error uploading file: ") + LogText::pageText(error));
    };
    const auto failed = [&reportFailure](const QString& error) {
        reportFailure(error);
        return uploadErrorText(error);
    };
    // Cleared first, so a successful upload leaves *failure empty unless a 307 or 308 reply sets
    // it below.
    tellFailure(failure, QString());
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setRawHeader("User-Agent", UserAgent);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    auto* multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    // The QFile is a child of multiPart, so deleting multiPart also deletes the file.
    auto* file = new QFile(filePath, multiPart);
    if (!file->open(QIODevice::ReadOnly)) {
        const QString error = file->errorString();
        delete multiPart;
        return failed(error);
    }
    QHttpPart imagePart;
    imagePart.setHeader(QNetworkRequest::ContentTypeHeader, mimeType);
    imagePart.setHeader(QNetworkRequest::ContentDispositionHeader,
                        QStringLiteral("form-data; name=\"image\"; filename=\"%1\"").arg(fileName));
    // The file's contents are streamed from the open device during the post, not read in
    // beforehand.
    imagePart.setBodyDevice(file);
    multiPart->append(imagePart);
    multiPart->append(fieldPart("imageCount", QByteArray::number(imageCount)));
    multiPart->append(fieldPart("id", id.toUtf8()));
    multiPart->append(fieldPart("desc", desc.toUtf8()));

    auto* manager = new QNetworkAccessManager;
    QNetworkReply* reply = manager->post(request, multiPart);
    // multiPart, and the QFile with it, is released together with the reply.
    multiPart->setParent(reply);
    TransferStallGuard stallGuard(reply, m_transferStallMs, m_transferStallBytes);
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Same reason as for downloads: a reply that has already finished would leave exec() waiting
    // forever.
    if (!reply->isFinished())
        loop.exec();

    QString result;
    // A stall is reported before the reply's own error, which a stalled transfer may also set.
    if (const QString stalled = stallGuard.failure(); !stalled.isEmpty()) {
        result = failed(stalled);
    } else if (reply->error() != QNetworkReply::NoError) {
        result = failed(reply->errorString());
    } else {
        result = QString::fromUtf8(reply->readAll());
        // Redirects are not followed; the body stays the server's answer. A
        // 307 or 308 asks for the same POST elsewhere, so nothing was stored
        // here. 301, 302 and 303 are left to the page to read.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // For these statuses the body is still returned, but *failure is set too, so the caller
        // can tell that the upload went nowhere.
        if (status == 307 || status == 308)
            reportFailure(QStringLiteral("Redirected with status %1, not followed").arg(status));
    }
    // Released here, so the file is closed before the caller removes it.
    delete reply;
    // The manager has no parent and is deleted here, after its reply.
    delete manager;
    return result;
}
