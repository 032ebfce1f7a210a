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

const char* const UserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/88.0.3029.110 Safari/537.36";

QHttpPart fieldPart(const char* name, const QByteArray& body)
{
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"%1\"").arg(QLatin1String(name)));
    part.setBody(body);
    return part;
}

} // namespace

QString ThumbnailListWidget::uploadAllAsPdf(const QString& url, const QString& id, const QString& desc)
{
    return uploadDocument(url, id, desc, QStringLiteral(".pdf"), QStringLiteral("application/pdf"),
                          &ThumbnailListWidget::exportToPdf);
}

QString ThumbnailListWidget::uploadAllAsTiff(const QString& url, const QString& id, const QString& desc)
{
    return uploadDocument(url, id, desc, QStringLiteral(".tiff"), QStringLiteral("image/tiff"),
                          &ThumbnailListWidget::saveAllToTiff);
}

QString ThumbnailListWidget::uploadJpgByIndex(const QString& url, const QString& id, const QString& desc, int index)
{
    const int imageCount = count();
    const QString path = makeTempFilePath(QStringLiteral(".jpg"));
    if (!writeJpegOfEntry(index, path)) {
        QFile::remove(path);
        qDebug() << "Failed to create temporary file";
        return uploadErrorText(QStringLiteral("create temp file failed!"));
    }
    const QString reply = uploadFile(url, path, QStringLiteral("image/jpeg"), QFileInfo(path).fileName(),
                                     imageCount, id, desc);
    QFile::remove(path);
    return reply;
}

bool ThumbnailListWidget::writeJpegOfEntry(int index, const QString& path) const
{
    if (index < 0 || index >= count())
        return false;
    const QImage image = readImageFile(filePathAt(index));
    return writeImageFileSafely(image, path, "JPG", 100);
}

QString ThumbnailListWidget::uploadDocument(const QString& url, const QString& id, const QString& desc,
                                            const QString& ext, const QString& mimeType,
                                            bool (ThumbnailListWidget::*write)(const QString&))
{
    const int imageCount = count();
    const QString path = makeTempFilePath(ext);
    if (!(this->*write)(path)) {
        // A writer that failed part-way leaves a partial file behind.
        QFile::remove(path);
        qDebug() << "Failed to create temporary file";
        return uploadErrorText(QStringLiteral("create temp file failed!"));
    }
    const QString reply = uploadFile(url, path, mimeType, QFileInfo(path).fileName(), imageCount, id, desc);
    QFile::remove(path);
    return reply;
}

QString ThumbnailListWidget::uploadFile(const QString& url, const QString& filePath, const QString& mimeType,
                                        const QString& fileName, int imageCount, const QString& id,
                                        const QString& desc)
{
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setRawHeader("User-Agent", UserAgent);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    auto* multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    auto* file = new QFile(filePath, multiPart);
    if (!file->open(QIODevice::ReadOnly)) {
        const QString error = file->errorString();
        delete multiPart;
        qDebug().noquote().nospace() << "Error: " << error;
        return uploadErrorText(error);
    }
    QHttpPart imagePart;
    imagePart.setHeader(QNetworkRequest::ContentTypeHeader, mimeType);
    imagePart.setHeader(QNetworkRequest::ContentDispositionHeader,
                        QStringLiteral("form-data; name=\"image\"; filename=\"%1\"").arg(fileName));
    imagePart.setBodyDevice(file);
    multiPart->append(imagePart);
    multiPart->append(fieldPart("imageCount", QByteArray::number(imageCount)));
    multiPart->append(fieldPart("id", id.toUtf8()));
    multiPart->append(fieldPart("desc", desc.toUtf8()));

    auto* manager = new QNetworkAccessManager;
    QNetworkReply* reply = manager->post(request, multiPart);
    multiPart->setParent(reply);
    TransferStallGuard stallGuard(reply, m_transferStallMs, m_transferStallBytes);
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();

    QString result;
    if (const QString failure = stallGuard.failure(); !failure.isEmpty()) {
        qDebug().noquote().nospace() << "Error: " << failure;
        result = uploadErrorText(failure);
    } else if (reply->error() != QNetworkReply::NoError) {
        qDebug().noquote().nospace() << "Error: " << LogText::pageText(reply->errorString());
        result = uploadErrorText(reply->errorString());
    } else {
        result = QString::fromUtf8(reply->readAll());
    }
    // Released here, so the file is closed before the caller removes it.
    delete reply;
    delete manager;
    return result;
}
