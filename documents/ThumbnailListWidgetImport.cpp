#include "documents/ThumbnailListWidget.h"

#include "core/LogText.h"
#include "core/PageFiles.h"
#include "documents/PdfPages.h"
#include "documents/TiffPages.h"
#include "documents/TransferStallGuard.h"

#include <QApplication>
#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QUrl>

void ThumbnailListWidget::loadPdfFromUrl(const QString& url)
{
    loadFromUrl(url, QStringLiteral(".pdf"), &ThumbnailListWidget::loadPdf);
}

void ThumbnailListWidget::loadTiffFromUrl(const QString& url)
{
    loadFromUrl(url, QStringLiteral(".tiff"), &ThumbnailListWidget::loadTiff);
}

void ThumbnailListWidget::loadFromUrl(const QString& url, const QString& ext,
                                      void (ThumbnailListWidget::*load)(const QString&))
{
    const QString path = makeTempFilePath(ext);
    if (downloadFile(url, path))
        (this->*load)(path);
    QFile::remove(path);
}

bool ThumbnailListWidget::downloadFile(const QString& url, const QString& localPath)
{
    const QUrl target(url, QUrl::TolerantMode);
    // Documents come over HTTP(S) only: a command must not make the list read
    // local files (file:, qrc:) and hand them to whoever asked.
    const QString scheme = target.scheme();
    if (scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) != 0
        && scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
        qDebug().noquote() << "Error downloading file:" << QStringLiteral("Protocol \"%1\" is not supported").arg(LogText::pageText(scheme));
        return false;
    }
    // The body goes to the file as it arrives: held in memory whole, an
    // endless body would grow until the process is killed.
    QFile file(localPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qDebug().noquote() << "Error opening local file for writing:" << file.errorString();
        return false;
    }
    auto* manager = new QNetworkAccessManager(this);
    QNetworkRequest request(target);
    // Certificates are verified (the request's default TLS settings), as for
    // uploads: a document from an unverified server is not read.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    QApplication::setOverrideCursor(Qt::WaitCursor);
    QNetworkReply* reply = manager->get(request);
    constexpr qint64 chunkSize = 1 << 20;
    reply->setReadBufferSize(chunkSize);
    TransferStallGuard stallGuard(reply, m_transferStallMs, m_transferStallBytes);
    qint64 received = 0;
    bool tooLarge = false;
    bool writeFailed = false;
    const auto store = [&] {
        while (!tooLarge && !writeFailed && reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(chunkSize);
            if (chunk.isEmpty())
                return;
            received += chunk.size();
            tooLarge = received > m_maxDownloadBytes;
            writeFailed = !tooLarge && file.write(chunk) != chunk.size();
            if (tooLarge || writeFailed)
                reply->abort();
        }
    };
    QEventLoop loop;
    connect(reply, &QNetworkReply::readyRead, &loop, store);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    connect(reply, &QNetworkReply::downloadProgress, this, &ThumbnailListWidget::downloadProgress);
    connect(reply, &QNetworkReply::sslErrors, this, [](const QList<QSslError>& errors) {
        for (const QSslError& error : errors)
            qDebug().noquote() << "TLS error:" << error.errorString();
    });
    if (!reply->isFinished())
        loop.exec();
    store();
    QApplication::restoreOverrideCursor();

    bool ok = false;
    const QString transferFailure = stallGuard.failure();
    if (tooLarge) {
        qDebug().noquote() << QStringLiteral("Download stopped: the document is larger than %1 bytes")
                                  .arg(m_maxDownloadBytes);
    } else if (writeFailed) {
        qDebug().noquote() << "Error writing local file:" << file.errorString();
    } else if (!transferFailure.isEmpty()) {
        qDebug().noquote() << "Error downloading file:" << transferFailure;
    } else if (reply->error() != QNetworkReply::NoError) {
        qDebug().noquote() << "Error downloading file:" << LogText::pageText(reply->errorString());
    } else {
        file.close();
        ok = file.error() == QFileDevice::NoError;
        if (!ok)
            qDebug().noquote() << "Error writing local file:" << file.errorString();
    }
    if (!ok)
        file.remove(); // nothing of a failed download is kept
    delete reply;
    delete manager;
    return ok;
}

void ThumbnailListWidget::loadPdf(const QString& path)
{
    const PdfReadResult result = readPdfPages(path, [this](const QImage& page) { addImageFromQImage(page); });
    if (result == PdfReadResult::NoContext)
        qWarning() << "Failed to create MuPDF context";
    else if (result == PdfReadResult::CannotOpen)
        qWarning() << "Failed to open PDF file";
}

void ThumbnailListWidget::loadTiff(const QString& path)
{
    if (!readTiffPages(path, [this](const QImage& page) { addImageFromQImage(page); }))
        qWarning() << "Failed to open input TIFF file";
}
