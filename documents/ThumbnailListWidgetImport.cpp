/*
 * Downloads a PDF or TIFF over HTTP(S) into a temporary file, imports its pages into the list,
 * then deletes the file. loadPdfFromUrl and loadTiffFromUrl hand a loader member to loadFromUrl,
 * which calls downloadFile and runs the loader only when the download succeeded. The loaders count
 * the list's entries before and after reading, so a document that opens but adds no page still
 * reports a failure. Every step returns an empty string on success and a failure text otherwise.
 */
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

namespace {

// The open failure takes precedence over the page count: ("", 0) gives the no-page text, ("", 3)
// gives an empty string, and ("Failed to open PDF file", 0) keeps the open failure.
QString importFailure(const QString& openFailure, int pagesAdded)
{
    // A document that opens but yields no page has imported nothing either.
    const QString failure = !openFailure.isEmpty() ? openFailure
        : pagesAdded == 0                          ? QStringLiteral("The document has no readable page")
                                                   : QString();
    if (!failure.isEmpty())
        qWarning().noquote() << failure;
    return failure;
}

} // namespace

QString ThumbnailListWidget::loadPdfFromUrl(const QString& url)
{
    return loadFromUrl(url, QStringLiteral(".pdf"), &ThumbnailListWidget::loadPdf);
}

QString ThumbnailListWidget::loadTiffFromUrl(const QString& url)
{
    return loadFromUrl(url, QStringLiteral(".tiff"), &ThumbnailListWidget::loadTiff);
}

QString ThumbnailListWidget::loadFromUrl(const QString& url, const QString& ext,
                                         QString (ThumbnailListWidget::*load)(const QString&))
{
    // The path is removed below on every outcome, after the loader has finished reading it.
    const QString path = makeTempFilePath(ext);
    QString failure;
    // On a failed download, failure already holds downloadFile's text; only a completed download
    // lets the loader overwrite it.
    if (downloadFile(url, path, &failure))
        failure = (this->*load)(path);
    QFile::remove(path);
    return failure;
}

bool ThumbnailListWidget::downloadFile(const QString& url, const QString& localPath, QString* failure)
{
    // Each failure is written to the debug output and handed to the caller.
    const auto fail = [failure](const QString& text) {
        qDebug().noquote() << text;
        if (failure)
            *failure = text;
        return false;
    };
    const QUrl target(url, QUrl::TolerantMode);
    // Documents come over HTTP(S) only: a command must not make the list read
    // local files (file:, qrc:) and hand them to whoever asked.
    const QString scheme = target.scheme();
    if (scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) != 0
        && scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
        return fail(QStringLiteral("Error downloading file: Protocol \"%1\" is not supported")
                        .arg(LogText::pageText(scheme)));
    }
    // The body goes to the file as it arrives: held in memory whole, an
    // endless body would grow until the process is killed.
    QFile file(localPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return fail(QStringLiteral("Error opening local file for writing: ") + file.errorString());
    }
    // The manager is deleted explicitly once the reply is handled, so managers do not pile up
    // under this widget.
    auto* manager = new QNetworkAccessManager(this);
    // The request does not follow redirects.
    QNetworkRequest request(target);
    // Certificates are verified (the request's default TLS settings), as for
    // uploads: a document from an unverified server is not read.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    QApplication::setOverrideCursor(Qt::WaitCursor);
    QNetworkReply* reply = manager->get(request);
    // The reply buffers at most 1 MiB (1 << 20 bytes) unread, and store drains it in chunks of
    // that size.
    constexpr qint64 chunkSize = 1 << 20;
    reply->setReadBufferSize(chunkSize);
    TransferStallGuard stallGuard(reply, m_transferStallMs, m_transferStallBytes);
    qint64 received = 0;
    bool tooLarge = false;
    bool writeFailed = false;
    // The chunk that crosses m_maxDownloadBytes is counted but not written. For example, with a 10
    // MiB limit, the eleventh full chunk makes received exceed the limit, so the reply is aborted
    // and that chunk is dropped.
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
    // readyRead also fires while loop.exec() is running, so each batch is written as it arrives.
    connect(reply, &QNetworkReply::readyRead, &loop, store);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    connect(reply, &QNetworkReply::downloadProgress, this, &ThumbnailListWidget::downloadProgress);
    connect(reply, &QNetworkReply::sslErrors, this, [](const QList<QSslError>& errors) {
        for (const QSslError& error : errors)
            qDebug().noquote() << "TLS error:" << error.errorString();
    });
    // A reply that has already finished will not emit finished again, and exec() would never
    // return.
    if (!reply->isFinished())
        loop.exec();
    // Drains whatever arrived after the last readyRead, or everything when the loop never ran.
    store();
    QApplication::restoreOverrideCursor();

    QString error;
    const QString transferFailure = stallGuard.failure();
    // The body limit and write failures are checked before the reply's own error, because abort()
    // leaves a cancellation error that would otherwise hide the real reason.
    if (tooLarge) {
        error = QStringLiteral("Download stopped: the document is larger than %1 bytes").arg(m_maxDownloadBytes);
    } else if (writeFailed) {
        error = QStringLiteral("Error writing local file: ") + file.errorString();
    } else if (!transferFailure.isEmpty()) {
        error = QStringLiteral("Error downloading file: ") + transferFailure;
    } else if (reply->error() != QNetworkReply::NoError) {
        error = QStringLiteral("Error downloading file: ") + LogText::pageText(reply->errorString());
    } else {
        // close() flushes buffered data, so a write failure may only show up here.
        file.close();
        if (file.error() != QFileDevice::NoError)
            error = QStringLiteral("Error writing local file: ") + file.errorString();
    }
    delete reply;
    delete manager;
    if (error.isEmpty())
        return true;
    // QFile::remove closes the still-open file before deleting it.
    file.remove(); // nothing of a failed download is kept
    return fail(error);
}

QString ThumbnailListWidget::loadPdf(const QString& path)
{
    const int before = count();
    // Each decoded page is appended as it arrives, so pages read before a later failure stay in
    // the list.
    const PdfReadResult result = readPdfPages(path, [this](const QImage& page) { addImageFromQImage(page); });
    return importFailure(result == PdfReadResult::NoContext    ? QStringLiteral("Failed to create MuPDF context")
                         : result == PdfReadResult::CannotOpen ? QStringLiteral("Failed to open PDF file")
                                                               : QString(),
                         count() - before);
}

QString ThumbnailListWidget::loadTiff(const QString& path)
{
    const int before = count();
    const bool opened = readTiffPages(path, [this](const QImage& page) { addImageFromQImage(page); });
    return importFailure(opened ? QString() : QStringLiteral("Failed to open input TIFF file"), count() - before);
}
