/*
 * Tests the multipart uploads of ThumbnailListWidget against loopback HTTP and HTTPS peers that
 * record each request they get as a numbered pair of header and body files. Each case fills a list
 * with generated images and calls newRequests once to skip earlier records. It then uploads and
 * reads back only the new requests, splitting each body into parts to check field order, MIME
 * types, names and contents. Query parameters in the upload URL (reply, status, delay, drip,
 * reason, location) set what the peer answers. cleanup runs after every case and requires the
 * peer's temp folder to be empty.
 */
#include "documents/ThumbnailListWidget.h"
#include "documents/UploadReply.h"

#include "HttpPeer.h"
#include "TestSupport.h"

#include "core/InputLimits.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTimer>

namespace {

// Every recorded upload request is expected to carry exactly this User-Agent header.
const QString UserAgent = QStringLiteral(
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/88.0.3029.110 Safari/537.36");
// The reply of an upload that made no request at all: the error form built by uploadErrorText, as
// the "plain" row of errorTextEscaping confirms.
const QString CreateFailed = QStringLiteral("{\"error\": \"create temp file failed!\"}");

// One part of a multipart body: its headers, keyed by lower-case name, and the bytes after the
// blank line that ends them.
struct Part
{
    QMap<QString, QString> headers; // lower-case names
    QByteArray body;
    QString name() const
    {
        // Takes the first name="..." in the Content-Disposition header; with no header or no
        // match, captured(1) gives an empty string.
        const QRegularExpressionMatch m =
            QRegularExpression("name=\"([^\"]*)\"").match(headers.value("content-disposition"));
        return m.captured(1);
    }
    QString fileName() const
    {
        const QRegularExpressionMatch m =
            QRegularExpression("filename=\"([^\"]*)\"").match(headers.value("content-disposition"));
        return m.captured(1);
    }
};

// One request as the peer recorded it.
struct Request
{
    // Header names are lower-cased by parseHeaders, and parts is filled from body only when the
    // content type has a boundary.
    QMap<QString, QString> headers;
    QByteArray body;
    QList<Part> parts;
};

// Splits on LF and relies on trimmed() to drop the CR of a CRLF line, so "Content-Length: 42\r"
// becomes "content-length" → "42"; a repeated name keeps its last value.
QMap<QString, QString> parseHeaders(const QByteArray& text)
{
    QMap<QString, QString> headers;
    for (const QByteArray& line : text.split('\n')) {
        const int colon = line.indexOf(':');
        // Skips lines without a colon (indexOf gives -1) and lines that start with one.
        if (colon > 0)
            headers.insert(QString::fromUtf8(line.left(colon)).toLower(), QString::fromUtf8(line.mid(colon + 1)).trimmed());
    }
    return headers;
}

// Splits a multipart/form-data body (RFC 7578) by the boundary of its content type.
QList<Part> parseMultipart(const QString& contentType, const QByteArray& body)
{
    QList<Part> parts;
    // Accepts a quoted or bare boundary, stopping at a quote or semicolon: `multipart/form-data;
    // boundary="abc"` gives abc.
    const QRegularExpressionMatch m = QRegularExpression("boundary=\"?([^\";]+)\"?").match(contentType);
    if (!m.hasMatch())
        return parts;
    // Inside the body each boundary appears as "--" followed by the boundary text.
    const QByteArray delimiter = "--" + m.captured(1).toLatin1();
    int pos = body.indexOf(delimiter);
    while (pos >= 0) {
        pos += delimiter.size();
        // Two dashes right after a delimiter mark the closing delimiter, so parsing ends there.
        if (body.mid(pos, 2) == "--")
            break;
        pos += 2; // CRLF after the delimiter
        // The CRLF before the next delimiter belongs to that delimiter, so the part body ends just
        // before it.
        const int next = body.indexOf("\r\n" + delimiter, pos);
        if (next < 0)
            break;
        const QByteArray chunk = body.mid(pos, next - pos);
        const int split = chunk.indexOf("\r\n\r\n");
        Part part;
        part.headers = parseHeaders(chunk.left(split).replace("\r", ""));
        part.body = chunk.mid(split + 4);
        parts << part;
        // Moves pos onto the next delimiter itself, which the loop head then skips past.
        pos = next + 2;
    }
    return parts;
}

// The network layer's text for an HTTP error status, as a pattern.
QString serverReplied(const QString& reason)
{
    // Anchored on both ends; the reason is escaped so that quotes and backslashes in it match
    // literally, while ".+" stands for the URL.
    return "^Error transferring .+ - server replied: " + QRegularExpression::escape(reason) + "$";
}

} // namespace

class TestDocumentUpload : public QObject
{
    Q_OBJECT

private:
    LoopbackPeers m_peers;
    // Number of the last record already read; records are numbered from 1.
    int m_seen = 0;

    QString record(const QString& name) const { return QDir(m_peers.recordPath()).filePath(name); }
    // Reads records m_seen+1, m_seen+2, … while their body file exists. Calling it just before an
    // upload discards older records, so the next call returns only that upload's requests.
    QList<Request> newRequests()
    {
        QList<Request> requests;
        // The body file is the test for existence, so a record whose body is not there yet is left
        // for a later call.
        while (QFile::exists(record(QString("%1.body").arg(m_seen + 1)))) {
            ++m_seen;
            QFile h(record(QString("%1.headers").arg(m_seen)));
            QFile b(record(QString("%1.body").arg(m_seen)));
            if (!h.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly))
                break;
            Request r;
            r.headers = parseHeaders(h.readAll());
            r.body = b.readAll();
            r.parts = parseMultipart(r.headers.value("content-type"), r.body);
            requests << r;
        }
        return requests;
    }
    void fillList(ThumbnailListWidget& list, int n)
    {
        // Image i is (40+i)×60 with hue i*50, so entry 1 is 41×60, the size the jpg row of
        // uploadKinds checks.
        for (int i = 0; i < n; ++i)
            list.addImage(writeImage(m_peers.rootPath(), QString("p%1.png").arg(i), 40 + i, 60,
                                     QColor::fromHsv(i * 50, 255, 255)));
    }
    // One of the three uploads by kind ("pdf", "tiff", "jpg" of entry index).
    static QString upload(ThumbnailListWidget& list, const QString& kind, const QString& url, int index,
                          QString* failure = nullptr)
    {
        // Sends the fixed id "i" and description "d"; index matters only for the jpg kind.
        if (kind == "pdf")
            return list.uploadAllAsPdf(url, "i", "d", failure);
        if (kind == "tiff")
            return list.uploadAllAsTiff(url, "i", "d", failure);
        return list.uploadJpgByIndex(url, "i", "d", index, failure);
    }
    QString saveBody(const QByteArray& body, const QString& name)
    {
        // Written under the peer's root path so the external tools below can read the part as a
        // file.
        const QString path = QDir(m_peers.rootPath()).filePath(name);
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(body);
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_peers.start());
    }
    void cleanup()
    {
        // Runs after every case: any file an upload leaves in the peer's temp folder fails that
        // case.
        QCOMPARE(filesIn(m_peers.tempPath()), QStringList());
    }

    void errorTextEscaping_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "create temp file failed!" << CreateFailed;
        QTest::newRow("non-ascii") << "服务器错误" << "{\"error\": \"服务器错误\"}";
        QTest::newRow("quote and backslash") << "a \"b\" \\c" << "{\"error\": \"a \\\"b\\\" \\\\c\"}";
        QTest::newRow("controls") << QString("x\ny\t") + QChar(1) << "{\"error\": \"x\\ny\\t\\u0001\"}";
    }
    void errorTextEscaping()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // The result must equal the expected text and also parse back to the input, so the
        // escaping is both exact and reversible.
        const QString result = uploadErrorText(text);
        QCOMPARE(result, expected);
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(result.toUtf8(), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(doc.object().value("error").toString(), text);
    }

    void uploadKinds_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("entries");
        QTest::addColumn<QString>("mime");
        QTest::newRow("pdf") << "pdf" << 3 << "application/pdf";
        QTest::newRow("tiff") << "tiff" << 3 << "image/tiff";
        QTest::newRow("jpg index 1 of 5") << "jpg" << 5 << "image/jpeg";
        // Empty lists still upload: the PDF is expected to have one page and the TIFF to be just
        // its 8-byte header.
        QTest::newRow("pdf of empty list") << "pdf" << 0 << "application/pdf";
        QTest::newRow("tiff of empty list") << "tiff" << 0 << "image/tiff";
    }
    void uploadKinds()
    {
        QFETCH(QString, kind);
        QFETCH(int, entries);
        QFETCH(QString, mime);
        ThumbnailListWidget list;
        fillList(list, entries);
        // Discards records left by earlier cases.
        newRequests();
        // The peer answers with the decoded reply parameter, here "stored ok".
        const QString url = m_peers.http.url("/upload?reply=stored%20ok");
        const QString id = "id-7";
        // Non-ASCII text and quotes show that form values are sent as raw UTF-8 and are not
        // escaped.
        const QString desc = "说明 \"x\"";
        QString reply;
        if (kind == "pdf")
            reply = list.uploadAllAsPdf(url, id, desc);
        else if (kind == "tiff")
            reply = list.uploadAllAsTiff(url, id, desc);
        else
            reply = list.uploadJpgByIndex(url, id, desc, 1);
        QCOMPARE(reply, QString("stored ok"));

        const QList<Request> requests = newRequests();
        QCOMPARE(requests.size(), 1);
        const Request& r = requests.first();
        QCOMPARE(r.headers.value("user-agent"), UserAgent);
        QVERIFY(r.headers.value("content-type").startsWith("multipart/form-data"));
        // The declared length must match the recorded bytes, so the body is neither cut short nor
        // padded.
        QCOMPARE(r.headers.value("content-length").toInt(), r.body.size());
        QCOMPARE(r.parts.size(), 4);
        QStringList names;
        for (const Part& p : r.parts)
            names << p.name();
        // The four form fields are expected in this fixed order, with the file first.
        QCOMPARE(names, QStringList({"image", "imageCount", "id", "desc"}));
        QCOMPARE(r.parts[0].headers.value("content-type"), mime);
        // The file name is 32 lower-case hex digits plus the kind as the extension, e.g. a name
        // ending in ".tiff".
        QVERIFY2(QRegularExpression("^[0-9a-f]{32}\\." + kind + "$").match(r.parts[0].fileName()).hasMatch(),
                 qPrintable(r.parts[0].fileName()));
        // Only the file part carries a Content-Type header.
        for (int i = 1; i < 4; ++i)
            QVERIFY(!r.parts[i].headers.contains("content-type"));
        // imageCount is the list size even when a single JPEG is sent: 5 for the jpg row.
        QCOMPARE(r.parts[1].body, QByteArray::number(entries));
        QCOMPARE(QString::fromUtf8(r.parts[2].body), id);
        QCOMPARE(QString::fromUtf8(r.parts[3].body), desc);

        // The file part, checked by independent readers.
        const QString file = saveBody(r.parts[0].body, "sent." + kind);
        QByteArray out;
        if (kind == "pdf") {
            QCOMPARE(runTool("qpdf", {"--check", file}), 0);
            QCOMPARE(runTool("qpdf", {"--show-npages", file}, &out), 0);
            // qMax gives 1 for the empty list, matching the single page it is expected to produce.
            QCOMPARE(out.trimmed().toInt(), qMax(entries, 1));
        } else if (kind == "tiff") {
            if (entries > 0) {
                QCOMPARE(runTool("tiffinfo", {file}, &out), 0);
                // One TIFF directory per entry, each with an unassociated alpha channel as its
                // extra sample.
                QCOMPARE(out.count("TIFF Directory at offset"), entries);
                QCOMPARE(out.count("Extra Samples: 1<unassoc-alpha>"), entries);
                QVERIFY2(!out.contains("Warning"), out.constData());
            } else {
                QCOMPARE(r.parts[0].body.size(), 8); // a header and no directory
            }
        } else {
            const QImage sent(file, "JPG");
            QCOMPARE(sent.size(), QSize(41, 60)); // entry 1
        }
    }

    // Five pictures and a page without a file (row 5).
    void nothingToSend_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("fileGone"); // the entry's file removed from disk first
        QTest::addColumn<QString>("failure");
        // Rows 7 and -1 are out of range; index 5 is the entry added from a QImage, which has no
        // file. The pdf and tiff rows fail on that same entry, so they ignore the index.
        QTest::newRow("jpg index 7") << "jpg" << 7 << false << "No image at index 7";
        QTest::newRow("jpg index -1") << "jpg" << -1 << false << "No image at index -1";
        QTest::newRow("jpg of a page without file") << "jpg" << 5 << false << "Image 5 has no file of its own";
        QTest::newRow("jpg of a file gone") << "jpg" << 2 << true << "The file of image 2 could not be read";
        QTest::newRow("pdf with a page without file") << "pdf" << 0 << false << "Image 5 has no file of its own";
        QTest::newRow("tiff with a page without file") << "tiff" << 0 << false << "Image 5 has no file of its own";
    }
    void nothingToSend()
    {
        QFETCH(QString, kind);
        QFETCH(int, index);
        QFETCH(bool, fileGone);
        QFETCH(QString, failure);
        ThumbnailListWidget list;
        fillList(list, 5);
        // Adds a sixth entry, at index 5, that is built from an image in memory rather than a
        // file.
        list.addImageFromQImage(QImage(10, 10, QImage::Format_RGB32));
        if (fileGone)
            QVERIFY(QFile::remove(list.filePathAt(index)));
        newRequests();
        MessageCapture messages;
        QString told = "not told";
        // Every row gives the same CreateFailed reply, while told carries the specific reason.
        QCOMPARE(upload(list, kind, m_peers.http.url("/upload"), index, &told), CreateFailed);
        QCOMPARE(told, failure);
        QVERIFY(messages.contains("Failed to create temporary file"));
        // A failure before sending must leave no request at the peer.
        QCOMPARE(newRequests().size(), 0);
    }

    void replyTexts_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("expected"); // the text, or a pattern of the error for error forms
        QTest::addColumn<bool>("isError");
        QTest::addColumn<QString>("failure"); // what the caller is told beside a text
        // The peer answers with the given status, a Location header and the body "moved".
        const QString redirect = "&location=/elsewhere&reply=moved";
        QTest::newRow("200 text") << "?reply=ok%20%E4%B8%AD" << "ok 中" << false << "";
        QTest::newRow("200 empty") << "?reply=" << "" << false << "";
        // Not followed: the redirect's body is the answer.
        QTest::newRow("301") << "?status=301" + redirect << "moved" << false << "";
        QTest::newRow("302") << "?status=302" + redirect << "moved" << false << "";
        QTest::newRow("303") << "?status=303" + redirect << "moved" << false << "";
        // The same POST asked for elsewhere: nothing was stored.
        QTest::newRow("307") << "?status=307" + redirect << "moved" << false
                             << "Error uploading file: Redirected with status 307, not followed";
        QTest::newRow("308") << "?status=308" + redirect << "moved" << false
                             << "Error uploading file: Redirected with status 308, not followed";
        // 401 produces its own network-layer text rather than the "server replied" form.
        QTest::newRow("401") << "?status=401" << "^Host requires authentication$" << true << "";
        QTest::newRow("404") << "?status=404" << serverReplied("Not Found") << true << "";
        QTest::newRow("500") << "?status=500" << serverReplied("Internal Server Error") << true << "";
        // The decoded reason contains quotes and a backslash, which must still come back as valid
        // JSON.
        QTest::newRow("500 hostile reason") << "?status=500&reason=Bad%20%22q%22%20%5C%20x"
                                            << serverReplied("Bad \"q\" \\ x") << true << "";
    }
    void replyTexts()
    {
        QFETCH(QString, query);
        QFETCH(QString, expected);
        QFETCH(bool, isError);
        QFETCH(QString, failure);
        ThumbnailListWidget list;
        fillList(list, 1);
        // Starting from "not told" shows that a successful upload sets told to the empty string
        // rather than leaving it untouched.
        QString told = "not told";
        const QString reply = list.uploadJpgByIndex(m_peers.http.url("/upload" + query), "i", "d", 0, &told);
        // Only advances m_seen so that later cases do not see this request.
        newRequests();
        if (!isError) {
            QCOMPARE(reply, expected);
            QCOMPARE(told, failure);
            return;
        }
        QVERIFY(reply.startsWith("{\"error\": \""));
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(reply.toUtf8(), &error);
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(reply));
        // The error form must hold exactly one key, "error".
        QCOMPARE(doc.object().keys(), QStringList{"error"});
        const QString text = doc.object().value("error").toString();
        QVERIFY2(QRegularExpression(expected).match(text).hasMatch(), qPrintable(text));
        // The caller is told the same text with the prefix "Error uploading file: ".
        QCOMPARE(told, "Error uploading file: " + text);
    }

    void unreachableAndUntrustedServers()
    {
        ThumbnailListWidget list;
        fillList(list, 1);
        // Listening and then closing gives a local port that nothing listens on, so the connection
        // is refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        const QString refused = list.uploadAllAsPdf(QString("http://127.0.0.1:%1/upload").arg(port), "i", "d");
        QCOMPARE(refused, QString("{\"error\": \"Connection refused\"}"));

        QString told;
        // The handshake with the HTTPS peer is expected to fail, and the caller is told the same
        // text as the reply.
        const QString tls = list.uploadAllAsTiff(m_peers.https.url("/upload?reply=ok"), "i", "d", &told);
        QCOMPARE(tls, QString("{\"error\": \"SSL handshake failed\"}"));
        QCOMPARE(told, QString("Error uploading file: SSL handshake failed"));
        newRequests();
    }

    // The file is written before the request waits; a clear during the wait
    // changes neither the file nor the count sent.
    void listChangesDuringUpload()
    {
        ThumbnailListWidget list;
        fillList(list, 3);
        newRequests();
        // The clear fires 200 ms into a reply that the peer delays by the delay parameter. The
        // list ends empty, yet the request still says 3 entries and holds a 3-page PDF.
        QTimer::singleShot(200, &list, [&list] { list.clearAllThumbnails(); });
        const QString reply = list.uploadAllAsPdf(m_peers.http.url("/upload?delay=1&reply=late"), "i", "d");
        QCOMPARE(reply, QString("late"));
        QCOMPARE(list.count(), 0);
        const QList<Request> requests = newRequests();
        QCOMPARE(requests.size(), 1);
        // value(1) yields an empty Part if parts are missing, so the comparison fails instead of
        // indexing out of range.
        QCOMPARE(requests[0].parts.value(1).body, QByteArray("3"));
        QByteArray pages;
        runTool("qpdf", {"--show-npages", saveBody(requests[0].parts.value(0).body, "during.pdf")}, &pages);
        QCOMPARE(pages.trimmed(), QByteArray("3"));
    }

    // A document that did not fit on the disk is not sent as if it were whole.
    void fullDiskSendsNothing_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("failure");
        QTest::newRow("pdf") << "pdf" << "The document could not be written";
        QTest::newRow("tiff") << "tiff" << "The document could not be written";
        QTest::newRow("jpg") << "jpg" << "The JPEG file to upload could not be written";
    }
    void fullDiskSendsNothing()
    {
        QFETCH(QString, kind);
        QFETCH(QString, failure);
        ThumbnailListWidget list;
        for (int i = 0; i < 3; ++i)
            list.addImage(writeNoisyImage(m_peers.rootPath(), QString("noise%1.png").arg(i), 200, 200));
        newRequests();
        QString reply;
        QString told;
        {
            // The limit of 16 × 1024 = 16384 bytes lasts only until the end of this block, so the
            // checks below run without it.
            FileSizeLimit limit(16 * 1024);
            const QString url = m_peers.http.url("/upload");
            reply = upload(list, kind, url, 1, &told);
        }
        QCOMPARE(reply, CreateFailed);
        // PDF and TIFF share one failure text, while JPEG has its own.
        QCOMPARE(told, failure);
        QCOMPARE(newRequests().size(), 0);
    }

    // A server that takes the request and then answers nothing, or answers
    // too slowly, fails the upload through the error form of the reply.
    void slowServerFailsTheUpload_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("stallBytes");
        QTest::addColumn<QString>("error");
        // The expected message implies that kTransferStallBytes is 65536; the peer holds back its
        // answer for the delay parameter, far longer than the 500 ms window.
        QTest::newRow("silent") << "/upload?delay=10&reply=late" << InputLimits::kTransferStallBytes
                                << "Fewer than 65536 bytes moved in 500 ms, transfer abandoned";
        // Ten bytes a second against at least 4096 per 500 ms.
        QTest::newRow("drip-fed answer") << "/upload?drip=0.1&reply=a%20reply%20of%20thirty%20characters"
                                         << qint64(4096) << "Fewer than 4096 bytes moved in 500 ms, transfer abandoned";
    }
    void slowServerFailsTheUpload()
    {
        QFETCH(QString, path);
        QFETCH(qint64, stallBytes);
        QFETCH(QString, error);
        ThumbnailListWidget list;
        // The second argument matches the 500 ms window in the expected messages, and the third is
        // the byte threshold named in them.
        list.setTransferLimits(1 << 20, 500, stallBytes);
        fillList(list, 1);
        newRequests();
        MessageCapture messages;
        QElapsedTimer clock;
        clock.start();
        const QString reply = list.uploadJpgByIndex(m_peers.http.url(path), "i", "d", 0);
        // The peer would hold its answer for the delay parameter, so finishing in under 8 s means
        // the transfer limits ended the upload.
        QVERIFY(clock.elapsed() < 8000);
        QCOMPARE(reply, uploadErrorText(error));
        QVERIFY(messages.contains("Error: " + error));
        // The request itself reached the peer; only the answer was too slow.
        QCOMPARE(newRequests().size(), 1);
    }

    // Quitting ends the wait of an upload; its unfinished reply is a failure,
    // not an empty answer.
    void quitDuringUpload()
    {
        ThumbnailListWidget list;
        fillList(list, 1);
        newRequests();
        QString reply = "not run";
        // The upload starts inside the event loop run by exec below, so the quit at 500 ms arrives
        // while the upload is waiting.
        QTimer::singleShot(0, &list, [&] {
            reply = list.uploadJpgByIndex(m_peers.http.url("/upload?delay=20&reply=late"), "i", "d", 0);
        });
        QTimer::singleShot(500, qApp, &QCoreApplication::quit);
        QElapsedTimer clock;
        clock.start();
        QCoreApplication::exec();
        QVERIFY(clock.elapsed() < 10000);
        // The unfinished reply must become the quitting error, not "late" and not an empty answer.
        QCOMPARE(reply, uploadErrorText("The program is quitting, transfer abandoned"));
        QCOMPARE(newRequests().size(), 1);
    }

    void uploadFileOfMissingFile()
    {
        ThumbnailListWidget list;
        // Uploading a path that does not exist must still give a parseable error form and send
        // nothing.
        const QString reply = list.uploadFile(m_peers.http.url("/upload"), QDir(m_peers.rootPath()).filePath("gone.pdf"),
                                              "application/pdf", "gone.pdf", 0, "i", "d");
        QJsonParseError error;
        QJsonDocument::fromJson(reply.toUtf8(), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QVERIFY(reply.startsWith("{\"error\": \""));
        QCOMPARE(newRequests().size(), 0);
    }
};

QTEST_MAIN(TestDocumentUpload)
#include "tst_documentupload.moc"
