#include "documents/ThumbnailListWidget.h"

#include "documents/PageFiles.h"
#include "documents/PdfPages.h"
#include "documents/TiffPages.h"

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
        qDebug().noquote() << "Error downloading file:" << QStringLiteral("Protocol \"%1\" is not supported").arg(scheme);
        return false;
    }
    auto* manager = new QNetworkAccessManager(this);
    QNetworkRequest request(target);
    // Certificates are verified (the request's default TLS settings), as for
    // uploads: a document from an unverified server is not read.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    QApplication::setOverrideCursor(Qt::WaitCursor);
    QNetworkReply* reply = manager->get(request);
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    connect(reply, &QNetworkReply::downloadProgress, this, &ThumbnailListWidget::downloadProgress);
    connect(reply, &QNetworkReply::sslErrors, this, [](const QList<QSslError>& errors) {
        for (const QSslError& error : errors)
            qDebug().noquote() << "TLS error:" << error.errorString();
    });
    if (!reply->isFinished())
        loop.exec();
    QApplication::restoreOverrideCursor();

    bool ok = false;
    if (reply->error() != QNetworkReply::NoError) {
        qDebug().noquote() << "Error downloading file:" << reply->errorString();
    } else {
        QFile file(localPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            qDebug().noquote() << "Error opening local file for writing:" << file.errorString();
        } else {
            // Moved over in pieces, so the document is not held twice in memory.
            ok = true;
            while (ok && reply->bytesAvailable() > 0) {
                const QByteArray chunk = reply->read(1 << 20);
                ok = !chunk.isEmpty() && file.write(chunk) == chunk.size();
            }
            file.close();
            ok = ok && file.error() == QFileDevice::NoError;
            if (!ok)
                qDebug().noquote() << "Error writing local file:" << file.errorString();
        }
    }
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
