#include "documents/PdfPages.h"
#include "documents/ThumbnailListWidget.h"
#include "documents/TiffPages.h"

#include "HttpPeer.h"
#include "PdfFiles.h"
#include "PagePatterns.h"
#include "TestSupport.h"

#include "core/InputLimits.h"
#include "tests/JpegClaiming.h"
#include "tests/PeakMemory.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTimer>

#include <tiffio.h>
#include <zlib.h>

#include <functional>

namespace {

QString corpus(const QString& name)
{
    return QStringLiteral(QV_TEST_DATA_DIR "/") + name;
}

QColor iconCentre(const ThumbnailListWidget& list, int row)
{
    const QImage icon = list.item(row)->icon().pixmap(120, 140).toImage();
    return icon.pixelColor(icon.width() / 2, icon.height() / 2);
}

bool near(const QColor& a, const QColor& b)
{
    return qAbs(a.red() - b.red()) < 8 && qAbs(a.green() - b.green()) < 8 && qAbs(a.blue() - b.blue()) < 8;
}

const QByteArray catalog = "<< /Type /Catalog /Pages 2 0 R >>";

// A PDF of n empty pages of side x side pt, each followed in the page tree
// by gap entries that point to objects the file does not have.
QByteArray manyPagesPdf(int n, int side = 10, int gap = 0)
{
    QList<QByteArray> objects{catalog, QByteArray()};
    QByteArray kids;
    for (int i = 0; i < n; ++i) {
        objects << "<< /Type /Page /Parent 2 0 R >>";
        kids += QByteArray::number(i + 3) + " 0 R ";
        for (int g = 0; g < gap; ++g)
            kids += QByteArray::number(n + 3 + i * gap + g) + " 0 R ";
    }
    objects[1] = "<< /Type /Pages /MediaBox [0 0 " + QByteArray::number(side) + " " + QByteArray::number(side)
        + "] /Count " + QByteArray::number(n * (1 + gap)) + " /Kids [" + kids + "] >>";
    return pdfOf(objects);
}

// A page of width x 10 pt, under the page tree node numbered parent.
QByteArray pageDict(int width, int parent = 2)
{
    return "<< /Type /Page /Parent " + QByteArray::number(parent) + " 0 R /MediaBox [0 0 " + QByteArray::number(width)
        + " 10] >>";
}

// A page tree of depth nodes, each listing the next one twice, the last
// with no kids: 2^depth visits of empty nodes, and not one page.
QByteArray sharedEmptyNodesPdf(int depth)
{
    QList<QByteArray> objects{catalog};
    for (int level = 0; level < depth; ++level) {
        const QByteArray next = QByteArray::number(level + 3) + " 0 R";
        objects << "<< /Type /Pages /Count 1 /Kids [" + (level + 1 < depth ? next + " " + next : QByteArray()) + "] >>";
    }
    return pdfOf(objects);
}

// n pages written inside the root's /Kids, each behind gap entries that
// point to objects the file does not have: MuPDF finds each such page only
// by walking over every entry before it.
QByteArray pagesInKidsBehindGapsPdf(int n, int gap)
{
    QByteArray kids;
    for (int i = 0; i < n; ++i) {
        for (int g = 0; g < gap; ++g)
            kids += QByteArray::number(3 + i * gap + g) + " 0 R ";
        kids += pageDict(10) + " ";
    }
    return pdfOf({catalog, "<< /Type /Pages /Count " + QByteArray::number(n * (gap + 1)) + " /Kids [" + kids + "] >>"});
}

// n pages, each holding an array of the given count of numbers.
QByteArray pagesWithArraysPdf(int n, int numbers)
{
    QByteArray array;
    for (int i = 0; i < numbers; ++i)
        array += QByteArray::number(i % 10) + ' ';
    QList<QByteArray> objects{catalog, QByteArray()};
    QByteArray kids;
    for (int i = 0; i < n; ++i) {
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Numbers [" + array + "] >>";
        kids += QByteArray::number(i + 3) + " 0 R ";
    }
    objects[1] = "<< /Type /Pages /Count " + QByteArray::number(n) + " /Kids [" + kids + "] >>";
    return pdfOf(objects);
}

// n pages of 60 + i x 100 pt, each filled with a box of its own colour by a
// content stream of its own: a page dictionary is object 3 + 2i, its
// stream the next.
QByteArray colouredPagesPdf(int n)
{
    QList<QByteArray> objects{catalog, QByteArray()};
    QByteArray kids;
    for (int i = 0; i < n; ++i) {
        const int page = objects.size() + 1;
        const QByteArray content = QByteArray::number((i * 37 % 255) / 255.0, 'f', 3) + " "
            + QByteArray::number((i * 91 % 255) / 255.0, 'f', 3) + " " + QByteArray::number((i * 53 % 255) / 255.0, 'f', 3)
            + " rg 10 10 " + QByteArray::number(20 + i) + " 50 re f";
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + QByteArray::number(60 + i) + " 100] /Contents "
                + QByteArray::number(page + 1) + " 0 R >>"
                << "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream";
        kids += QByteArray::number(page) + " 0 R ";
    }
    objects[1] = "<< /Type /Pages /Count " + QByteArray::number(n) + " /Kids [" + kids + "] >>";
    return pdfOf(objects);
}

// Pages behind a node whose /Count claims fewer than a billion and an
// empty page tree node inside an array its own /Kids refers to: MuPDF's
// cycle check knows nodes only by object number, so its walk to the first
// page past the four descends into the node again and again, once per page
// the /Count made it skip.
QByteArray inlineNodeInsideItselfPdf()
{
    return pdfOf({catalog, "<< /Type /Pages /Count 6 /Kids [3 0 R 4 0 R 5 0 R 6 0 R 7 0 R 8 0 R] >>", pageDict(10),
                  pageDict(20), pageDict(30), pageDict(40), "<< /Type /Pages /Parent 2 0 R /Count -1000000000 /Kids [] >>",
                  "<< /Type /Pages /Parent 2 0 R /Count 2147483647 /Kids 9 0 R >>",
                  "[<< >> << /Type /Pages /Count 2147483647 /Kids 9 0 R >>]"});
}

// A PDF whose root node, object 2, lists kids and claims count pages,
// with the given keys in place of /Type /Pages; further objects are
// numbered from 3.
QByteArray treePdf(const QByteArray& kids, qint64 count, const QList<QByteArray>& objects = {},
                   const QByteArray& rootKeys = "/Type /Pages")
{
    return pdfOf(QList<QByteArray>{catalog, "<< " + rootKeys + " /Count " + QByteArray::number(count) + " /Kids ["
                                                + kids + "] >>"}
                 + objects);
}

// n pages of 10 pt, written inside /Kids, as a run of kids.
QByteArray inlinePages(int n)
{
    return (pageDict(10) + " ").repeated(n);
}

// 5,000 pages in the root's /Kids; every hole entries after page after, a
// run of entries for objects the file does not have. A node of nodePages
// pages claiming nodeCount comes first, its pages counted among the 5,000.
QByteArray pagesWithHolesPdf(int every, int hole, int nodePages = 0, int nodeCount = 0)
{
    QList<QByteArray> objects;
    QByteArray kids;
    qint64 count = 0;
    if (nodePages > 0) {
        objects << "<< /Type /Pages /Parent 2 0 R /Count " + QByteArray::number(nodeCount) + " /Kids ["
                + inlinePages(nodePages) + "] >>";
        kids += "3 0 R ";
        count += nodeCount;
    }
    for (int i = nodePages; i < InputLimits::kMaxDocumentPages; ++i) {
        objects << pageDict(10);
        kids += QByteArray::number(objects.size() + 2) + " 0 R ";
        ++count;
        if (every > 0 && (i + 1) % every == 0) {
            for (int h = 0; h < hole; ++h)
                kids += QByteArray::number(1000000 + i * hole + h) + " 0 R ";
            count += hole;
        }
    }
    return treePdf(kids, count, objects);
}

// pages pages written inside the /Kids of the last of a chain of nodes
// nodes below the root.
QByteArray pagesUnderChainPdf(int nodes, int pages)
{
    QList<QByteArray> objects;
    for (int i = 0; i < nodes; ++i) {
        const QByteArray kids = i + 1 < nodes ? QByteArray::number(i + 4) + " 0 R" : inlinePages(pages);
        objects << "<< /Type /Pages /Count " + QByteArray::number(pages) + " /Kids [" + kids + "] >>";
    }
    return treePdf("3 0 R", pages, objects);
}

QString mutool()
{
    return QStandardPaths::findExecutable("mutool");
}

// The pages mutool draws of a PDF at 72 dpi, into dir.
QList<QImage> pagesDrawnByMutool(const QString& path, const QTemporaryDir& dir)
{
    QList<QImage> pages;
    runTool(mutool(), {"draw", "-r", "72", "-o", dir.filePath("page%d.png"), path});
    for (int n = 1; QFile::exists(dir.filePath(QString("page%1.png").arg(n))); ++n)
        pages << QImage(dir.filePath(QString("page%1.png").arg(n))).convertToFormat(QImage::Format_RGB32);
    return pages;
}

// A TIFF of n directories of side x side 1-bit pages that all point at one
// deflated blank strip: a few hundred KB that decode to side² pixels a page.
QByteArray tiffBomb(int n, quint32 side)
{
    // qCompress puts the length before the zlib stream that TIFF's deflate wants.
    const QByteArray strip = qCompress(QByteArray(int(side / 8 * side), '\0'), 9).mid(4);
    QByteArray out("II*\0\0\0\0\0", 8);
    const auto put = [&out](int at, quint32 value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out[at + i] = char(value >> (8 * i));
    };
    const auto append = [&](quint32 value, int bytes) {
        out.append(QByteArray(bytes, '\0'));
        put(out.size() - bytes, value, bytes);
    };
    const quint32 stripAt = quint32(out.size());
    out += strip;
    put(4, quint32(out.size()), 4);
    const quint32 tags[][3] = {{256, 4, side}, {257, 4, side}, {258, 3, 1},       {259, 3, 8}, {262, 3, 0},
                               {273, 4, stripAt}, {277, 3, 1}, {278, 4, side}, {279, 4, quint32(strip.size())}};
    const int entries = int(sizeof tags / sizeof tags[0]);
    for (int page = 0; page < n; ++page) {
        append(entries, 2);
        for (const auto& tag : tags) {
            append(tag[0], 2);
            append(tag[1], 2);
            append(1, 4);
            append(tag[2], 4); // a short sits in the low bytes
        }
        append(page + 1 < n ? quint32(out.size() + 4) : 0, 4);
    }
    return out;
}

// A zlib stream of runs of a repeated pattern, each run a whole number of
// patterns: a chunk of each run is compressed once and its bytes repeated,
// which a full flush between chunks makes valid, so that gigabytes take no
// time to write.
QByteArray deflatedRuns(const QList<QPair<QByteArray, qint64>>& runs)
{
    z_stream stream{};
    deflateInit(&stream, 9);
    QByteArray out;
    uLong adler = adler32(0, nullptr, 0);
    const auto deflateChunk = [&](const QByteArray& in, int flush) {
        QByteArray piece(int(deflateBound(&stream, uLong(in.size()))) + 64, '\0');
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
        stream.avail_in = uInt(in.size());
        stream.next_out = reinterpret_cast<Bytef*>(piece.data());
        stream.avail_out = uInt(piece.size());
        deflate(&stream, flush);
        piece.truncate(piece.size() - int(stream.avail_out));
        return piece;
    };
    for (const auto& run : runs) {
        const qint64 pattern = run.first.size();
        qint64 repeats = qMax<qint64>(1, (1 << 20) / pattern);
        while (run.second % (pattern * repeats) != 0)
            --repeats;
        const QByteArray chunk = run.first.repeated(int(repeats));
        const qint64 chunks = run.second / chunk.size();
        const uLong chunkAdler
            = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(chunk.constData()), uInt(chunk.size()));
        out += deflateChunk(chunk, Z_FULL_FLUSH); // with the stream's header the first time
        const QByteArray again = chunk.size() > 0 && chunks > 1 ? deflateChunk(chunk, Z_FULL_FLUSH) : QByteArray();
        for (qint64 i = 1; i < chunks; ++i)
            out += again;
        for (qint64 i = 0; i < chunks; ++i)
            adler = adler32_combine(adler, chunkAdler, chunk.size());
    }
    out += deflateChunk(QByteArray(), Z_FINISH);
    deflateEnd(&stream);
    // The checksum the compressor made covers the chunks it saw, not the whole.
    for (int i = 0; i < 4; ++i)
        out[out.size() - 4 + i] = char(adler >> (24 - 8 * i));
    return out;
}

// A one-page TIFF of width x height pixels stored in one deflated strip, or
// one tile as large as the page, of equal parts of the given patterns
// (each repeated to fill its part); setTags sets the layout's other tags.
// With storedRows, the strip's stream ends after that many rows.
QString writeOneBlockTiff(const QString& path, quint32 width, quint32 height, bool tiled,
                          const std::function<void(TIFF*)>& setTags, const QList<QByteArray>& parts,
                          qint64 storedRows = -1)
{
    TIFF* tif = TIFFOpen(path.toUtf8().constData(), "w");
    if (!tif)
        return QString();
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    setTags(tif);
    if (tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, width);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, height);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
    }
    const qint64 bytes = storedRows >= 0 ? qint64(TIFFScanlineSize64(tif)) * storedRows
        : tiled                          ? qint64(TIFFTileSize64(tif))
                                         : qint64(TIFFStripSize64(tif));
    QList<QPair<QByteArray, qint64>> runs;
    for (const QByteArray& part : parts)
        runs << qMakePair(part, bytes / parts.size());
    QByteArray data = deflatedRuns(runs);
    const bool written = (tiled ? TIFFWriteRawTile(tif, 0, data.data(), data.size())
                                : TIFFWriteRawStrip(tif, 0, data.data(), data.size()))
        == data.size();
    TIFFClose(tif);
    return written ? path : QString();
}

// A new one-page TIFF of width x height YCbCr pixels in JPEG strips of
// rowsPerStrip rows, its strips still to be written; null when it cannot be
// made.
TIFF* newJpegTiff(const QString& path, quint32 width, quint32 height, quint32 rowsPerStrip, quint16 subsampling)
{
    TIFF* tif = TIFFOpen(path.toUtf8().constData(), "w");
    if (!tif)
        return nullptr;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, subsampling, subsampling);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    return tif;
}

// The same, each strip one of the given JPEG files as it is.
QString writeJpegStripsTiff(const QString& path, quint32 width, quint32 height, quint32 rowsPerStrip,
                            const QList<QByteArray>& strips, quint16 subsampling)
{
    TIFF* tif = newJpegTiff(path, width, height, rowsPerStrip, subsampling);
    if (!tif)
        return QString();
    bool written = true;
    for (int i = 0; i < strips.size(); ++i) {
        QByteArray strip = strips[i];
        written = written && TIFFWriteRawStrip(tif, uint32_t(i), strip.data(), strip.size()) == strip.size();
    }
    TIFFClose(tif);
    return written ? path : QString();
}

// Samples of 16 bits, little-endian, from 8-bit values.
QByteArray samples16(std::initializer_list<int> values)
{
    QByteArray out;
    for (int value : values)
        out += char(value) + QByteArray(1, char(value));
    return out;
}

// Run by the test in a child process of its own, so that its time and
// memory are measured alone and a runaway import can be killed: imports one
// document the way loadPdf/loadTiff do and prints
// "<entries> <largest page in pixels> <peak KiB> <warning lines> <colours>",
// the colours being the first page's top and bottom centre pixels as
// "#aarrggbb/#aarrggbb" ("-" without a page), the warnings themselves to stderr.
int importInChild(const QString& type, const QString& path)
{
    ThumbnailListWidget list;
    qint64 largest = 0;
    QString colours = QStringLiteral("-");
    const auto onPage = [&](const QImage& page) {
        if (list.count() == 0)
            colours = page.pixelColor(page.width() / 2, 0).name(QColor::HexArgb) + '/'
                + page.pixelColor(page.width() / 2, page.height() - 1).name(QColor::HexArgb);
        largest = qMax(largest, qint64(page.width()) * page.height());
        list.addImageFromQImage(page);
    };
    int lines = 0;
    static int* counter = &lines;
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
        ++*counter;
        fprintf(stderr, "%s\n", qPrintable(message));
    });
    if (type == QLatin1String("pdf"))
        readPdfPages(path, onPage);
    else
        readTiffPages(path, onPage);
    qInstallMessageHandler(nullptr);
    printf("%d %lld %lld %d %s\n", list.count(), largest, peakMemoryKiB(), lines, qPrintable(colours));
    return 0;
}

// Run in a child process: imports a PDF into the list and clears it, rounds
// times, and prints the resident memory in KiB after each round.
int repeatedImportsInChild(const QString& path, int rounds)
{
    ThumbnailListWidget list;
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    for (int round = 0; round < rounds; ++round) {
        list.loadPdf(path);
        if (list.count() == 0)
            return 1;
        list.clearAllThumbnails();
        printf("%lld ", residentMemoryKiB());
    }
    printf("\n");
    return 0;
}

// What a child process of this test program did.
struct ChildRun
{
    bool ended = false; // of itself, within the bounds on time and output
    QString stopped;    // why it was stopped when it did not end
    int exitCode = -1;  // -1 when it crashed
    QByteArray out;
    QByteArray err;
};

// Runs this test program with `arguments` in a child process and waits for
// its end, taking its output as it comes; a child still running after
// timeoutMs, or that has written more than maxOutputBytes, is killed.
ChildRun runSelfInChild(const QStringList& arguments, int timeoutMs, qint64 maxOutputBytes = 1 << 20)
{
    ChildRun run;
    QProcess child;
    QElapsedTimer clock;
    clock.start();
    child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!child.waitForStarted(10000))
        run.stopped = child.errorString();
    while (run.stopped.isEmpty() && child.state() != QProcess::NotRunning) {
        if (clock.elapsed() >= timeoutMs)
            run.stopped = QStringLiteral("still running after %1 ms").arg(timeoutMs);
        // Short waits, so that a child pouring out lines is caught early.
        child.waitForFinished(20);
        run.out += child.readAllStandardOutput();
        run.err += child.readAllStandardError();
        if (run.out.size() + run.err.size() > maxOutputBytes)
            run.stopped = QStringLiteral("wrote more than %1 bytes").arg(maxOutputBytes);
    }
    if (!run.stopped.isEmpty()) {
        child.kill();
        child.waitForFinished(5000);
        return run;
    }
    run.out += child.readAllStandardOutput();
    run.err += child.readAllStandardError();
    run.ended = true;
    run.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    return run;
}

} // namespace

class TestDocumentImport : public QObject
{
    Q_OBJECT

private:
    LoopbackPeers m_peers;

    QTemporaryDir m_generated;
    QString m_manyPages;
    QString m_manyBigPages;
    QString m_gappyPages;
    QString m_tiffBomb;
    // Rows of the hostile table whose reading a bound stops, with the line it logs.
    QHash<QString, QString> m_stopLines;
    // Rows of the hostile table whose first page shows known colours at the
    // top and the bottom.
    QHash<QString, QPair<QColor, QColor>> m_pageColours;

    QStringList tempLeftovers() { return filesIn(m_peers.tempPath()); }

    // The path of a new file of the given bytes; empty when it cannot be written.
    QString writeGenerated(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_generated.filePath(name);
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() ? path : QString();
    }

private slots:
    void initTestCase()
    {
        for (const char* name : {"three.pdf", "two.tiff"})
            QVERIFY(QFile::copy(corpus(name), m_peers.rootPath() + "/" + name));
        QFile text(m_peers.rootPath() + "/notpdf.txt");
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("this is not a document\n");
        text.close();
        QVERIFY(m_peers.start());
        m_manyPages = writeGenerated("manypages.pdf", manyPagesPdf(InputLimits::kMaxDocumentPages + 3));
        m_manyBigPages = writeGenerated("manybigpages.pdf", manyPagesPdf(300, 100000));
        m_gappyPages
            = writeGenerated("gappypages.pdf", manyPagesPdf(1000, 10, InputLimits::kMaxUnreadablePagesInRow - 1));
        QVERIFY(!m_manyPages.isEmpty() && !m_manyBigPages.isEmpty() && !m_gappyPages.isEmpty());
        m_tiffBomb = writeGenerated("tiffbomb.tiff", tiffBomb(InputLimits::kMaxDocumentPages, 16000));
        QVERIFY(!m_tiffBomb.isEmpty());
    }

    void pdfPagesAtOnePixelPerPoint()
    {
        QList<QImage> pages;
        QCOMPARE(readPdfPages(corpus("three.pdf"), [&](const QImage& p) { pages << p; }), PdfReadResult::Read);
        QCOMPARE(pages.size(), 3);
        const QList<QColor> colours{Qt::red, Qt::green, Qt::blue};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(pages[i].size(), QSize(595, 842));
            QCOMPARE(pages[i].pixelColor(297, 600), colours[i]);
        }
        // The black bar lies along the top edge of the first page.
        QCOMPARE(pages[0].pixelColor(297, 10), QColor(Qt::black));
        QCOMPARE(pages[0].pixelColor(297, 50), QColor(Qt::red));
        QCOMPARE(pages[0].pixelColor(297, 832), QColor(Qt::red));

        pages.clear();
        readPdfPages(corpus("fractional.pdf"), [&](const QImage& p) { pages << p; });
        QCOMPARE(pages.size(), 1);
        QCOMPARE(pages[0].size(), QSize(101, 201));
    }

    void tiffPagesTopRowFirst()
    {
        QList<QImage> pages;
        QVERIFY(readTiffPages(corpus("two.tiff"), [&](const QImage& p) { pages << p; }));
        QCOMPARE(pages.size(), 2);
        QCOMPARE(pages[0].size(), QSize(4, 3));
        QCOMPARE(pages[0].pixelColor(0, 0), QColor(Qt::red));
        QCOMPARE(pages[0].pixelColor(3, 1), QColor(Qt::green));
        QCOMPARE(pages[0].pixelColor(2, 2), QColor(Qt::blue));
        QCOMPARE(pages[1].pixelColor(0, 0), QColor(Qt::blue));
        QCOMPARE(pages[1].pixelColor(0, 2), QColor(Qt::red));
    }

    // Half-transparent pixels keep their colours, whether the file stores
    // them with straight (unassociated) or premultiplied (associated) alpha.
    void tiffAlphaKeepsTrueColours_data()
    {
        QTest::addColumn<int>("photometric");
        QTest::addColumn<int>("alpha");
        QTest::addColumn<int>("planar");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QColor>("expected");
        const QColor grey127(127, 127, 127, 128);
        QTest::newRow("colour, straight") << PHOTOMETRIC_RGB << EXTRASAMPLE_UNASSALPHA << PLANARCONFIG_CONTIG
                                          << QByteArray("\xf4\x49\x14\x80") << QColor(244, 73, 20, 128);
        QTest::newRow("colour, premultiplied") << PHOTOMETRIC_RGB << EXTRASAMPLE_ASSOCALPHA << PLANARCONFIG_CONTIG
                                               << QByteArray("\x7a\x25\x0a\x80") << QColor(243, 73, 20, 128);
        QTest::newRow("grey, straight") << PHOTOMETRIC_MINISBLACK << EXTRASAMPLE_UNASSALPHA << PLANARCONFIG_CONTIG
                                        << QByteArray("\x7f\x80") << grey127;
        QTest::newRow("grey, straight, faint") << PHOTOMETRIC_MINISBLACK << EXTRASAMPLE_UNASSALPHA
                                               << PLANARCONFIG_CONTIG << QByteArray("\xc7\x32")
                                               << QColor(199, 199, 199, 50);
        QTest::newRow("grey, straight, planes") << PHOTOMETRIC_MINISBLACK << EXTRASAMPLE_UNASSALPHA
                                                << PLANARCONFIG_SEPARATE << QByteArray("\x7f\x80") << grey127;
        QTest::newRow("grey, premultiplied") << PHOTOMETRIC_MINISBLACK << EXTRASAMPLE_ASSOCALPHA << PLANARCONFIG_CONTIG
                                             << QByteArray("\x40\x80") << grey127;
    }
    void tiffAlphaKeepsTrueColours()
    {
        QFETCH(int, photometric);
        QFETCH(int, alpha);
        QFETCH(int, planar);
        QFETCH(QByteArray, stored);
        QFETCH(QColor, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath("alpha.tiff");
        TIFF* tif = TIFFOpen(path.toUtf8().constData(), "w");
        QVERIFY(tif);
        const uint16_t extra = uint16_t(alpha);
        const int samples = stored.size();
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 1);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, planar);
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
        if (planar == PLANARCONFIG_CONTIG) {
            QVERIFY(TIFFWriteScanline(tif, stored.data(), 0, 0) >= 0);
        } else {
            for (int s = 0; s < samples; ++s)
                QVERIFY(TIFFWriteScanline(tif, stored.data() + s, 0, uint16_t(s)) >= 0);
        }
        TIFFClose(tif);

        QList<QImage> pages;
        QVERIFY(readTiffPages(path, [&](const QImage& p) { pages << p; }));
        QCOMPARE(pages.size(), 1);
        const QColor c = pages[0].pixelColor(0, 0);
        QVERIFY2(qAbs(c.red() - expected.red()) <= 3 && qAbs(c.green() - expected.green()) <= 3
                     && qAbs(c.blue() - expected.blue()) <= 3 && c.alpha() == expected.alpha(),
                 qPrintable(QString("%1,%2,%3,%4").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha())));
    }

    // A page over the drawn page limit arrives reduced within it, the right
    // way round and in its true colours, however the file stores it.
    void largeTiffPagesReduced_data()
    {
        QTest::addColumn<int>("samples");
        QTest::addColumn<int>("orientation");
        QTest::addColumn<int>("tileSide"); // 0: strips
        QTest::addColumn<int>("compression");
        QTest::newRow("colour, strips") << 3 << ORIENTATION_TOPLEFT << 0 << COMPRESSION_LZW;
        QTest::newRow("colour, one strip, bottom right")
            << 3 << ORIENTATION_BOTRIGHT << -1 << COMPRESSION_ADOBE_DEFLATE;
        QTest::newRow("colour, straight alpha, tiles") << 4 << ORIENTATION_TOPLEFT << 256 << COMPRESSION_LZW;
        QTest::newRow("grey, straight alpha, top right") << 2 << ORIENTATION_TOPRIGHT << 0 << COMPRESSION_LZW;
    }
    void largeTiffPagesReduced()
    {
        QFETCH(int, samples);
        QFETCH(int, orientation);
        QFETCH(int, tileSide);
        QFETCH(int, compression);
        // Quadrants as seen, the last half transparent where there is alpha.
        const int width = 4802;
        const int height = 3600;
        const bool grey = samples < 3;
        const bool alpha = samples % 2 == 0;
        const QList<QColor> quadrants{grey ? QColor(40, 40, 40) : QColor(200, 30, 30),
                                      grey ? QColor(120, 120, 120) : QColor(30, 200, 30),
                                      grey ? QColor(200, 200, 200) : QColor(30, 30, 200),
                                      QColor(250, 250, 250, alpha ? 128 : 255)};
        const auto seen = [&](int x, int y) {
            if (orientation == ORIENTATION_BOTRIGHT) {
                x = width - 1 - x;
                y = height - 1 - y;
            } else if (orientation == ORIENTATION_TOPRIGHT) {
                x = width - 1 - x;
            }
            return quadrants[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)];
        };
        const auto stored = [&](int x, int y, uchar* out) {
            const QColor c = seen(x, y);
            const int values[] = {c.red(), c.green(), c.blue()};
            for (int i = 0; i < samples - (alpha ? 1 : 0); ++i)
                out[i] = uchar(values[i]);
            if (alpha)
                out[samples - 1] = uchar(c.alpha());
        };

        QTemporaryDir dir;
        const QString path = dir.filePath("large.tiff");
        TIFF* tif = TIFFOpen(path.toUtf8().constData(), "w");
        QVERIFY(tif);
        const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
        TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
        if (alpha)
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
        if (tileSide > 0) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, tileSide);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, tileSide);
            std::vector<uchar> tile(size_t(TIFFTileSize(tif)));
            for (int ty = 0; ty < height; ty += tileSide) {
                for (int tx = 0; tx < width; tx += tileSide) {
                    for (int y = 0; y < tileSide; ++y)
                        for (int x = 0; x < tileSide; ++x)
                            stored(qMin(tx + x, width - 1), qMin(ty + y, height - 1),
                                   tile.data() + (size_t(y) * tileSide + x) * samples);
                    QVERIFY(TIFFWriteTile(tif, tile.data(), uint32_t(tx), uint32_t(ty), 0, 0) >= 0);
                }
            }
        } else {
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, tileSide < 0 ? height : 64);
            std::vector<uchar> row(size_t(width) * samples);
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x)
                    stored(x, y, row.data() + size_t(x) * samples);
                QVERIFY(TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) >= 0);
            }
        }
        TIFFClose(tif);

        QList<QImage> pages;
        QVERIFY(readTiffPages(path, [&](const QImage& p) { pages << p; }));
        QCOMPARE(pages.size(), 1);
        const QImage& page = pages[0];
        QVERIFY(qint64(page.width()) * page.height() <= InputLimits::kMaxDrawnPagePixels);
        QCOMPARE(page.width() * height, page.height() * width); // 2401 x 1800
        for (int q = 0; q < 4; ++q) {
            const QColor c = page.pixelColor((q % 2 * 2 + 1) * page.width() / 4, (q / 2 * 2 + 1) * page.height() / 4);
            const QColor& expected = quadrants[q];
            QVERIFY2(qAbs(c.red() - expected.red()) <= 2 && qAbs(c.green() - expected.green()) <= 2
                         && qAbs(c.blue() - expected.blue()) <= 2 && c.alpha() == expected.alpha(),
                     qPrintable(QString("quadrant %1: %2,%3,%4,%5")
                                    .arg(q)
                                    .arg(c.red())
                                    .arg(c.green())
                                    .arg(c.blue())
                                    .arg(c.alpha())));
        }
    }

    // Pages in JPEG strips, sequential as libtiff writes them or progressive,
    // arrive as the library's RGBA reader gives them, pixel for pixel
    // (checked against tiff2rgba where it is installed).
    void jpegTiffPages_data()
    {
        QTest::addColumn<bool>("progressive");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("sequential, strips of 16 rows, A4 at 300 dpi") << false << 2480 << 3508;
        QTest::newRow("progressive, one strip") << true << 1200 << 1700;
    }
    void jpegTiffPages()
    {
        QFETCH(bool, progressive);
        QFETCH(int, width);
        QFETCH(int, height);
        const QImage drawn = shadingPattern(width, height).convertToFormat(QImage::Format_RGB888);
        QTemporaryDir dir;
        QString path = dir.filePath("jpeg.tiff");
        if (progressive) {
            path = writeJpegStripsTiff(path, quint32(width), quint32(height), quint32(height),
                                       {jpegOf(drawn, true)}, 2);
        } else {
            TIFF* tif = newJpegTiff(path, quint32(width), quint32(height), 16, 2);
            QVERIFY(tif);
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB); // libtiff converts and subsamples
            for (int y = 0; y < height; ++y) {
                QByteArray row(reinterpret_cast<const char*>(drawn.constScanLine(y)), width * 3);
                QVERIFY(TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) >= 0);
            }
            TIFFClose(tif);
        }
        QVERIFY(!path.isEmpty());

        QList<QImage> pages;
        MessageCapture messages;
        QVERIFY(readTiffPages(path, [&](const QImage& page) { pages << page; }));
        QCOMPARE(pages.size(), 1);
        const QImage page = pages[0].convertToFormat(QImage::Format_RGB888);
        QCOMPARE(page.size(), drawn.size());
        for (const QPoint& at : {QPoint(width / 3, height / 5), QPoint(width - 2, height - 2)}) {
            const QColor seen = page.pixelColor(at);
            const QColor expected = drawn.pixelColor(at);
            QVERIFY2(qAbs(seen.red() - expected.red()) < 12 && qAbs(seen.green() - expected.green()) < 12
                         && qAbs(seen.blue() - expected.blue()) < 12,
                     qPrintable(seen.name() + " for " + expected.name()));
        }
        QVERIFY2(!messages.contains("TIFF page"), qPrintable(messages.all()));

        const QString tiff2rgba = QStandardPaths::findExecutable("tiff2rgba");
        if (tiff2rgba.isEmpty())
            return;
        const QString reference = dir.filePath("reference.tiff");
        QCOMPARE(runTool(tiff2rgba, {"-c", "none", path, reference}), 0);
        TIFF* tif = TIFFOpen(reference.toUtf8().constData(), "r");
        QVERIFY(tif);
        QImage expected(width, height, QImage::Format_RGBA8888);
        const bool read = TIFFReadRGBAImageOriented(tif, uint32_t(width), uint32_t(height),
                                                    reinterpret_cast<uint32_t*>(expected.bits()), ORIENTATION_TOPLEFT, 0);
        TIFFClose(tif);
        QVERIFY(read);
        QVERIFY2(page == expected.convertToFormat(QImage::Format_RGB888), "the page differs from tiff2rgba's");
    }

    // Hostile and damaged documents: no crash, the readable pages only.
    void corpusDocuments_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("entries");
        QTest::addColumn<QString>("warning");
        QTest::newRow("three.pdf") << "three.pdf" << 3 << "";
        QTest::newRow("fractional.pdf") << "fractional.pdf" << 1 << "";
        QTest::newRow("garbage.pdf") << "garbage.pdf" << 0 << "Failed to open PDF file";
        QTest::newRow("truncated.pdf") << "truncated.pdf" << 0 << "Failed to open PDF file";
        // Opens, but every page entry points to a missing object.
        QTest::newRow("missingkids.pdf") << "missingkids.pdf" << 0 << "The document has no readable page";
        QTest::newRow("badpage.pdf") << "badpage.pdf" << 2 << "";
        // The middle page is rendered at the scale that fits the page size limit.
        QTest::newRow("hugepage.pdf") << "hugepage.pdf" << 3 << "rendered at scale";
        QTest::newRow("missing.pdf") << "missing.pdf" << 0 << "Failed to open PDF file";
        QTest::newRow("two.tiff") << "two.tiff" << 2 << "";
        QTest::newRow("absurd.tiff") << "absurd.tiff" << 2 << "";
        QTest::newRow("brokendir.tiff") << "brokendir.tiff" << 1 << "";
        QTest::newRow("truncated.tiff") << "truncated.tiff" << 1 << "";
        QTest::newRow("garbage.tiff") << "garbage.tiff" << 0 << "Failed to open input TIFF file";
        QTest::newRow("pdf as tiff") << "three.pdf" << 0 << "Failed to open input TIFF file";
    }
    void corpusDocuments()
    {
        QFETCH(QString, file);
        QFETCH(int, entries);
        QFETCH(QString, warning);
        ThumbnailListWidget list;
        QSignalSpy counts(&list, &ThumbnailListWidget::imageCountChanged);
        QSignalSpy selected(&list, &ThumbnailListWidget::imageSelected);
        MessageCapture messages;
        const bool asTiff = QString(QTest::currentDataTag()).endsWith("tiff");
        const QString failure = asTiff ? list.loadTiff(corpus(file)) : list.loadPdf(corpus(file));
        QCOMPARE(list.count(), entries);
        // Nothing imported is a failure, told in the warning's words.
        QCOMPARE(failure, entries > 0 ? QString() : warning);
        for (int r = 0; r < list.count(); ++r)
            QCOMPARE(list.filePathAt(r), QString());
        if (!warning.isEmpty())
            QVERIFY2(messages.contains(warning), qPrintable(messages.all()));
        // Imported pages are announced by nothing and leave no entry current.
        QCOMPARE(counts.count(), 0);
        QCOMPARE(selected.count(), 0);
        QCOMPARE(list.currentImageIndex(), -1);
    }

    // Documents made to exhaust the importer: each is read within a bound on
    // time and memory, the readable pages only, with a few log lines.
    void hostileDocumentsAreBounded_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<int>("peakMiB");
        // Pages past the cap are not taken.
        QTest::newRow("5003 pages") << "pdf" << m_manyPages << InputLimits::kMaxDocumentPages << 60 << 600;
        // Each page is drawn at the page limit, until the document's pixels are spent.
        QTest::newRow("300 big pages") << "pdf" << m_manyBigPages
                                       << int(InputLimits::kMaxDrawnDocumentPixels / InputLimits::kMaxDrawnPagePixels)
                                       << 60 << 400;
        // Claims 2147483647 pages: the numbers past its one page land nowhere,
        // found in one step of the page tree's walk.
        QTest::newRow("count.pdf") << "pdf" << "count.pdf" << 1 << 10 << 400;
        // 400 MP at one pixel per point: rendered at a lower scale instead.
        QTest::newRow("bigbox.pdf") << "pdf" << "bigbox.pdf" << 1 << 10 << 400;
        // 12 KB: 100 pages of 100000 x 100000 pt, each drawn within the page
        // limit: 5-7 s alone, leeway for a busy test run; over 90 s unbounded.
        QTest::newRow("bigpages.pdf") << "pdf" << "bigpages.pdf" << 100 << 20 << 400;
        // 44 KB: 5000 page entries pointing to missing objects, for which MuPDF
        // makes up blank pages; each is passed over as no page.
        QTest::newRow("missingkids.pdf") << "pdf" << "missingkids.pdf" << 0 << 10 << 400;
        // Each page followed by a run of 15 missing entries: every page is
        // read, and no look-up walks the entries before it.
        QTest::newRow("gappy pages") << "pdf" << m_gappyPages << 1000 << 10 << 400;
        // Nodes listed twice by their parents, 2^64 paths deep: the one page
        // number goes down one of them, 64 nodes.
        QTest::newRow("shared empty nodes") << "pdf" << writeGenerated("sharednodes.pdf", sharedEmptyNodesPdf(64)) << 0
                                            << 10 << 400;
        // 5000 pages inside /Kids behind runs of missing entries: MuPDF's walk
        // to each steps over all before it (minutes in all); all are read.
        QTest::newRow("pages inside kids behind gaps")
            << "pdf"
            << writeGenerated("kidsbehindgaps.pdf",
                              pagesInKidsBehindGapsPdf(5000, InputLimits::kMaxUnreadablePagesInRow - 1))
            << 5000 << 10 << 400;
        // A damaged region: 50 entries in a row for missing objects, which
        // are no pages that fail, just no pages.
        QTest::newRow("50 missing entries in a row")
            << "pdf" << writeGenerated("damagedregion.pdf", pagesWithHolesPdf(100, 50)) << 5000 << 15 << 400;
        // A first node claiming a page more than it has: MuPDF's look-up of
        // that number finds nothing, every later one lands a page further on.
        QTest::newRow("node counting one over, then pages and holes")
            << "pdf" << writeGenerated("countover.pdf", pagesWithHolesPdf(8, 1, 8, 9)) << 5000 << 15 << 400;
        // A first node claiming no page: MuPDF skips its page, and finds
        // none for the last number.
        QTest::newRow("node claiming no page, then pages")
            << "pdf" << writeGenerated("countzero.pdf", pagesWithHolesPdf(0, 0, 1, 0)) << 4999 << 15 << 400;
        // 20 empty nodes after each page, each read once.
        const QByteArray empty = "<< /Type /Pages /Count 0 /Kids [] >> ";
        QTest::newRow("empty nodes between pages")
            << "pdf"
            << writeGenerated("emptynodes.pdf", treePdf((pageDict(10) + " " + empty.repeated(20)).repeated(5000), 5000))
            << 5000 << 15 << 400;
        // 60 pages inside /Kids under a chain of 150,000 nodes: MuPDF's own
        // walk compares each node with all above it (minutes).
        QTest::newRow("pages inside kids under 150000 nodes")
            << "pdf" << writeGenerated("longchain.pdf", pagesUnderChainPdf(150000, 60)) << 60 << 30 << 400;
        // 1 KB: MuPDF's walk to the fifth page goes down a node inside itself
        // a billion times (90 s, 4 GiB unbounded): stopped at the walk limit.
        QTest::newRow("inline node inside itself")
            << "pdf" << writeGenerated("inlinecycle.pdf", inlineNodeInsideItselfPdf()) << 4 << 10 << 400;
        m_stopLines.insert("inline node inside itself",
                           QStringLiteral("PDF page tree: entries skipped: 2 (2 past the walk limit)"));
        // 5000 different warnings, in 50 pages: a few kinds logged, the rest counted.
        QTest::newRow("oddwords.pdf") << "pdf" << "oddwords.pdf" << 50 << 10 << 400;
        // 30 KB declaring 729 MP: skipped before anything is allocated.
        QTest::newRow("bomb.tiff") << "tiff" << "bomb.tiff" << 0 << 10 << 400;
        // About 600 KB: 5000 pages of 16000 x 16000 pixels, all one blank
        // strip. Each is decoded in bands and reduced, until the document's
        // pixels are spent: 4-5 s alone; over 20 minutes unbounded.
        const int bombPages = int((InputLimits::kMaxDecodedDocumentPixels + 16000LL * 16000 - 1) / (16000LL * 16000));
        QTest::newRow("tiff bomb") << "tiff" << m_tiffBomb << bombPages << 15 << 400;
        m_stopLines.insert("tiff bomb", QStringLiteral("TIFF document: decoding limit reached, reading stopped after "
                                                       "page %1 (%1 pages taken)")
                                            .arg(bombPages));
        // Layouts whose strip or tile, or whose reduced rows, take gigabytes
        // from a small file; each within the decode byte bound, or skipped.
        // 16000 x 16000 16-bit RGBA in one strip, bottom row first: 2 GB if
        // decoded at once, so it is read row by row.
        const auto rgba16 = [](TIFF* tif) {
            const uint16_t alpha = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &alpha);
            TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_BOTLEFT);
        };
        QTest::newRow("16-bit RGBA in one strip")
            << "tiff"
            << writeOneBlockTiff(m_generated.filePath("rgba16.tiff"), 16000, 16000, false, rgba16,
                                 {samples16({30, 30, 200, 255}), samples16({200, 30, 30, 255})})
            << 1 << 30 << 400;
        m_pageColours.insert("16-bit RGBA in one strip", qMakePair(QColor(200, 30, 30), QColor(30, 30, 200)));
        // 16000 x 16000 YCbCr 4:2:0 (not JPEG): the strip or tile (384 MB) is
        // read in small bands of block rows, not in one band of the whole page.
        const auto ycbcr = [](TIFF* tif) {
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
            TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
        };
        const QList<QByteArray> ycbcrBlocks{QByteArray("\x3c\x3c\x3c\x3c\x80\x80", 6),
                                            QByteArray("\xc8\xc8\xc8\xc8\x80\x80", 6)};
        for (const bool tiled : {false, true}) {
            const QString name = tiled ? "YCbCr 4:2:0 in one tile" : "YCbCr 4:2:0 in one strip";
            QTest::newRow(qPrintable(name))
                << "tiff"
                << writeOneBlockTiff(m_generated.filePath(tiled ? "ycbcrtile.tiff" : "ycbcrstrip.tiff"), 16000,
                                     16000, tiled, ycbcr, ycbcrBlocks)
                << 1 << 30 << 700;
            m_pageColours.insert(name, qMakePair(QColor(60, 60, 60), QColor(200, 200, 200)));
        }
        // About 170 bytes: a page of 16-bit RGBA whose strip, 2 GB decoded,
        // is read row by row, but whose stream ends after its first row. The
        // rows after it cannot be decoded: reading stops at the first, and
        // the rest of the page stays empty (a failed row each, and a line of
        // the library's for each, took 22 s and 1 GB for 16000000 rows).
        const auto rgba16TopFirst = [rgba16](TIFF* tif) {
            rgba16(tif);
            TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        };
        const QList<std::pair<quint32, quint32>> oneRowPages{{16u, 16000000u}, {1u, 256000000u}};
        for (const auto& [width, height] : oneRowPages) {
            const QString name = QString("stream of one row, %1 x %2").arg(width).arg(height);
            QTest::newRow(qPrintable(name))
                << "tiff"
                << writeOneBlockTiff(m_generated.filePath(QString("onerow%1.tiff").arg(width)), width, height, false,
                                     rgba16TopFirst, {samples16({200, 30, 30, 255})}, 1)
                << 1 << 10 << 400;
            m_stopLines.insert(name, QStringLiteral("TIFF page 1 of %1 x %2 pixels cut short: 1 of its %2 rows read")
                                         .arg(width)
                                         .arg(height));
            m_pageColours.insert(name, qMakePair(QColor(200, 30, 30), QColor(Qt::transparent)));
        }
        // About 700 bytes: one JPEG strip, progressive, whose frame claims
        // 16000 x 16000 pixels. libjpeg holds the coefficients of a JPEG
        // that comes in several scans for its whole picture: 1.5 GB at full
        // sampling, beside the strip (2.3 GB in all), so the page is
        // skipped; in 4:2:0, half that, read row by row within the bound.
        QTest::newRow("progressive JPEG strip, 4:4:4")
            << "tiff"
            << writeJpegStripsTiff(m_generated.filePath("progressive444.tiff"), 16000, 16000, 16000,
                                   {jpegClaiming(16000, 16000, true, true)}, 1)
            << 0 << 10 << 400;
        m_stopLines.insert("progressive JPEG strip, 4:4:4",
                           QStringLiteral("TIFF page 1 of 16000 x 16000 pixels skipped: it would take "));
        QTest::newRow("progressive JPEG strip, 4:2:0")
            << "tiff"
            << writeJpegStripsTiff(m_generated.filePath("progressive420.tiff"), 16000, 16000, 16000,
                                   {jpegClaiming(16000, 16000, true, true, false)}, 2)
            << 1 << 30 << 1000;
        // A page of two 8-row strips whose last, progressive, claims 16000
        // rows: libtiff lets a page's last strip be taller than its rows.
        QTest::newRow("progressive last JPEG strip claiming more rows")
            << "tiff"
            << writeJpegStripsTiff(m_generated.filePath("progressivelast.tiff"), 16000, 16, 8,
                                   {jpegClaiming(16000, 8, true, false), jpegClaiming(16000, 16000, true, true)}, 1)
            << 0 << 10 << 400;
        m_stopLines.insert("progressive last JPEG strip claiming more rows",
                           QStringLiteral("TIFF page 1 of 16000 x 16 pixels skipped: it would take "));
        // Pages as long as the page limit lets them be: the reducer's sums
        // per page column and a band a row wide take gigabytes; skipped.
        const auto grey = [](int bits) {
            return [bits](TIFF* tif) {
                TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
                TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
                TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            };
        };
        const QList<std::tuple<QString, quint32, quint32, int>> longPages{
            std::make_tuple(QStringLiteral("256000000 x 1 bilevel"), 256000000u, 1u, 1),
            std::make_tuple(QStringLiteral("128000000 x 2 grey"), 128000000u, 2u, 8)};
        for (const auto& [name, width, height, bits] : longPages) {
            QTest::newRow(qPrintable(name))
                << "tiff"
                << writeOneBlockTiff(m_generated.filePath(QString("long%1.tiff").arg(bits)), width, height, false,
                                     grey(bits), {QByteArray(1, '\x80')})
                << 0 << 10 << 400;
            m_stopLines.insert(name, QStringLiteral("TIFF page 1 of %1 x %2 pixels skipped: it would take ")
                                         .arg(width)
                                         .arg(height));
        }
    }
    void hostileDocumentsAreBounded()
    {
        QFETCH(QString, type);
        QFETCH(QString, file);
        QFETCH(int, entries);
        QFETCH(int, seconds);
        QFETCH(int, peakMiB);
        QElapsedTimer clock;
        clock.start();
        // Output too is bounded: a line per row of a long page is gigabytes.
        const ChildRun child
            = runSelfInChild({"--import-child", type, QFileInfo(file).isAbsolute() ? file : corpus(file)},
                             seconds * 1000, 1 << 20);
        QVERIFY2(child.ended, qPrintable(child.stopped + '\n' + QString::fromUtf8(child.err.right(300))));
        QCOMPARE(child.exitCode, 0);
        const QList<QByteArray> report = child.out.trimmed().split(' ');
        QCOMPARE(report.size(), 5);
        QCOMPARE(report[0].toInt(), entries);
        QVERIFY(report[1].toLongLong() <= InputLimits::kMaxDrawnPagePixels);
        QVERIFY2(report[2].toLongLong() < qint64(peakMiB) * 1024,
                 qPrintable(QString("peak %1 MiB").arg(report[2].toLongLong() / 1024)));
        QVERIFY2(report[3].toInt() < 50, report[3].constData());
        const QString stopLine = m_stopLines.value(QTest::currentDataTag());
        const QString log = QString::fromUtf8(child.err);
        QVERIFY2(log.contains(stopLine), qPrintable(log));
        if (m_pageColours.contains(QTest::currentDataTag())) {
            const auto expected = m_pageColours.value(QTest::currentDataTag());
            const QList<QByteArray> seen = report[4].split('/');
            QCOMPARE(seen.size(), 2);
            QVERIFY2(near(QColor(QString(seen[0])), expected.first) && near(QColor(QString(seen[1])), expected.second),
                     report[4].constData());
        }
        qInfo("%s: %lld ms, peak %lld MiB, %d bytes of output", qPrintable(file), clock.elapsed(),
              report[2].toLongLong() / 1024, int(child.out.size() + child.err.size()));
    }

    // Ordinary but odd page trees give the pages MuPDF gives: the page sizes
    // in order, checked against mutool where it is installed.
    void oddPageTrees_data()
    {
        QTest::addColumn<QByteArray>("pdf");
        QTest::addColumn<QList<int>>("widths");
        QTest::addColumn<QString>("log");
        QTest::newRow("page inside /Kids")
            << pdfOf({catalog, "<< /Type /Pages /Count 4 /Kids [3 0 R " + pageDict(20) + " 4 0 R 5 0 R] >>",
                      pageDict(10), pageDict(30), pageDict(40)})
            << QList<int>{10, 20, 30, 40} << "";
        QTest::newRow("only pages inside /Kids")
            << pdfOf({catalog, "<< /Type /Pages /Count 2 /Kids [" + pageDict(10) + " " + pageDict(20) + "] >>"})
            << QList<int>{10, 20} << "";
        // Node 3 is listed twice: its pages come twice.
        QTest::newRow("node listed twice")
            << pdfOf({catalog, "<< /Type /Pages /Count 6 /Kids [3 0 R 3 0 R 4 0 R] >>",
                      "<< /Type /Pages /Parent 2 0 R /Count 2 /Kids [5 0 R 6 0 R] >>",
                      "<< /Type /Pages /Parent 2 0 R /Count 2 /Kids [7 0 R 8 0 R] >>", pageDict(10, 3),
                      pageDict(20, 3), pageDict(30, 4), pageDict(40, 4)})
            << QList<int>{10, 20, 10, 20, 30, 40} << "";
        // Listed with nothing after it, twice or three times, or in two parents.
        const QByteArray twoPages = "<< /Type /Pages /Count 2 /Kids [" + pageDict(10, 3) + " " + pageDict(20, 3) + "] >>";
        QTest::newRow("node listed twice, last") << treePdf("3 0 R 3 0 R", 4, {twoPages}) << QList<int>{10, 20, 10, 20}
                                                 << "";
        QTest::newRow("node listed three times")
            << treePdf("3 0 R 3 0 R 3 0 R", 6, {twoPages}) << QList<int>{10, 20, 10, 20, 10, 20} << "";
        QTest::newRow("node in two parents")
            << treePdf("3 0 R 4 0 R", 4,
                       {"<< /Type /Pages /Count 2 /Kids [5 0 R] >>", "<< /Type /Pages /Count 2 /Kids [5 0 R] >>",
                        twoPages})
            << QList<int>{10, 20, 10, 20} << "";
        // MuPDF reads the root's /Kids whatever the root says it is.
        const QByteArray threePages = pageDict(10) + " " + pageDict(20) + " " + pageDict(30);
        QTest::newRow("root without /Type, with /MediaBox")
            << treePdf(threePages, 3, {}, "/MediaBox [0 0 612 792]") << QList<int>{10, 20, 30} << "";
        QTest::newRow("root typed /pages") << treePdf(threePages, 3, {}, "/Type /pages") << QList<int>{10, 20, 30}
                                           << "";
        QTest::newRow("root typed /Page") << treePdf(threePages, 3, {}, "/Type /Page") << QList<int>{10, 20, 30} << "";
        // Deeper than MuPDF 1.21's own walk keeps its cycle check whole.
        QTest::newRow("pages inside /Kids under 23 nodes") << pagesUnderChainPdf(23, 3) << QList<int>{10, 10, 10} << "";
        QTest::newRow("pages inside /Kids under 30 nodes") << pagesUnderChainPdf(30, 3) << QList<int>{10, 10, 10} << "";
        // Node 3 claims one page and has two: MuPDF's look-up skips the
        // second, and finds nothing for the root's third.
        QTest::newRow("node counting short")
            << pdfOf({catalog, "<< /Type /Pages /Count 3 /Kids [3 0 R 6 0 R] >>",
                      "<< /Type /Pages /Parent 2 0 R /Count 1 /Kids [4 0 R 5 0 R] >>", pageDict(10, 3),
                      pageDict(20, 3), pageDict(30)})
            << QList<int>{10, 30} << "PDF page tree: entries skipped: 1 (1 not found by MuPDF)";
        // The root is listed among its grandchildren.
        QTest::newRow("node inside itself")
            << pdfOf({catalog, "<< /Type /Pages /Count 3 /Kids [4 0 R 3 0 R] >>",
                      "<< /Type /Pages /Parent 2 0 R /Count 2 /Kids [5 0 R 2 0 R] >>", pageDict(10), pageDict(20, 3)})
            << QList<int>{10, 20} << "PDF page tree: entries skipped: 1 (1 inside itself)";
    }
    void oddPageTrees()
    {
        QFETCH(QByteArray, pdf);
        QFETCH(QList<int>, widths);
        QFETCH(QString, log);
        const QString path = writeGenerated("odd.pdf", pdf);
        QVERIFY(!path.isEmpty());
        QList<int> read;
        MessageCapture messages;
        QCOMPARE(readPdfPages(path, [&](const QImage& page) { read << page.width(); }), PdfReadResult::Read);
        QCOMPARE(read, widths);
        if (log.isEmpty())
            QVERIFY2(!messages.contains("PDF page tree"), qPrintable(messages.all()));
        else
            QVERIFY2(messages.contains(log), qPrintable(messages.all()));

        if (mutool().isEmpty())
            return;
        QTemporaryDir dir;
        const QList<QImage> drawn = pagesDrawnByMutool(path, dir);
        QList<int> drawnWidths;
        for (const QImage& page : drawn)
            drawnWidths << page.width();
        QCOMPARE(drawnWidths, widths);
    }

    // Files MuPDF repairs while their pages are read (an object's offset a
    // few bytes off) give every page, as mutool draws them.
    void repairedFilesGiveEveryPage_data()
    {
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("damaged"); // object number
        // Objects: a page dictionary is 3 + 2i, its content stream 4 + 2i.
        QTest::newRow("10 pages, page 8's dictionary") << 10 << 3 + 2 * 7;
        QTest::newRow("10 pages, page 8's content") << 10 << 4 + 2 * 7;
        QTest::newRow("40 pages, page 3's dictionary") << 40 << 3 + 2 * 2;
        QTest::newRow("40 pages, page 3's content") << 40 << 4 + 2 * 2;
    }
    void repairedFilesGiveEveryPage()
    {
        QFETCH(int, pages);
        QFETCH(int, damaged);
        const QString path = writeGenerated("repaired.pdf", withOffsetOff(colouredPagesPdf(pages), damaged));
        QVERIFY(!path.isEmpty());
        QList<QImage> read;
        MessageCapture messages;
        QCOMPARE(readPdfPages(path, [&](const QImage& page) { read << page; }), PdfReadResult::Read);
        QVERIFY2(messages.contains("repairing PDF document"), qPrintable(messages.all()));
        QCOMPARE(read.size(), pages);
        for (int i = 0; i < pages; ++i)
            QCOMPARE(read[i].width(), 60 + i);

        if (mutool().isEmpty())
            return;
        QTemporaryDir dir;
        const QList<QImage> drawn = pagesDrawnByMutool(path, dir);
        QCOMPARE(drawn.size(), pages);
        for (int i = 0; i < pages; ++i)
            QVERIFY2(read[i] == drawn[i], qPrintable(QString("page %1 differs from mutool's").arg(i + 1)));
    }

    // Importing a document and clearing the list again and again keeps the
    // memory where the first rounds left it: nothing of a document outlives
    // its import. Kept objects of this one would add about 80 MiB a round.
    void repeatedImportsKeepMemoryFlat()
    {
        const QString path = writeGenerated("arrays.pdf", pagesWithArraysPdf(100, 20000));
        QVERIFY(!path.isEmpty());
        const ChildRun child = runSelfInChild({"--repeated-imports-child", path, "5"}, 120000);
        QVERIFY2(child.ended, qPrintable(child.stopped));
        QCOMPARE(child.exitCode, 0);
        const QList<QByteArray> resident = child.out.trimmed().split(' ');
        QCOMPARE(resident.size(), 5);
        // The first rounds settle the heap; later ones take no more.
        const qint64 growthKiB = resident[4].toLongLong() - resident[1].toLongLong();
        QVERIFY2(growthKiB < 16 * 1024, resident.join(" KiB, ").constData());
    }

    void pdfThumbnailsShowTheirPages()
    {
        ThumbnailListWidget list;
        list.addImageFromQImage(QImage()); // pages go behind what is there
        list.loadPdf(corpus("three.pdf"));
        QCOMPARE(list.count(), 4);
        QVERIFY(near(iconCentre(list, 1), Qt::red));
        QVERIFY(near(iconCentre(list, 2), Qt::green));
        QVERIFY(near(iconCentre(list, 3), Qt::blue));
        const QSize thumb = list.item(1)->icon().availableSizes().value(0);
        QCOMPARE(thumb.height(), 140);
        QVERIFY(thumb.width() == 98 || thumb.width() == 99);
    }

    void fromUrl_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("pdf");
        QTest::addColumn<int>("entries");
        QTest::addColumn<QString>("message");
        QTest::newRow("pdf 200") << "/files/three.pdf" << true << 3 << "";
        QTest::newRow("tiff 200") << "/files/two.tiff" << false << 2 << "";
        QTest::newRow("404") << "/status/404" << true << 0 << "Error downloading file:";
        QTest::newRow("500") << "/status/500" << false << 0 << "Error downloading file:";
        QTest::newRow("not a pdf") << "/files/notpdf.txt" << true << 0 << "Failed to open PDF file";
        QTest::newRow("not a tiff") << "/files/notpdf.txt" << false << 0 << "Failed to open input TIFF file";
        // Redirects are not followed: the redirect's own body is what is read.
        QTest::newRow("redirect") << "/redirect" << true << 0 << "Failed to open PDF file";
    }
    void fromUrl()
    {
        QFETCH(QString, path);
        QFETCH(bool, pdf);
        QFETCH(int, entries);
        QFETCH(QString, message);
        ThumbnailListWidget list;
        QList<int> cursorShapes;
        connect(&list, &ThumbnailListWidget::downloadProgress, this, [&] {
            cursorShapes << (QApplication::overrideCursor() ? QApplication::overrideCursor()->shape() : -1);
        });
        MessageCapture messages;
        if (pdf)
            list.loadPdfFromUrl(m_peers.http.url(path));
        else
            list.loadTiffFromUrl(m_peers.http.url(path));
        QCOMPARE(list.count(), entries);
        if (!message.isEmpty())
            QVERIFY2(messages.contains(message), qPrintable(messages.all()));
        QCOMPARE(tempLeftovers(), QStringList());
        QVERIFY(!QApplication::overrideCursor());
        if (entries > 0) {
            QVERIFY(!cursorShapes.isEmpty());
            for (int shape : cursorShapes)
                QCOMPARE(shape, int(Qt::WaitCursor));
        }
    }

    // Only HTTP(S) is fetched: a page cannot have local files read into the list.
    void onlyHttpUrls_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("file") << QUrl::fromLocalFile(corpus("three.pdf")).toString();
        QTest::newRow("FILE upper case") << "FILE://" + corpus("three.pdf");
        QTest::newRow("no scheme") << corpus("three.pdf");
        QTest::newRow("empty") << QString();
    }
    void onlyHttpUrls()
    {
        QFETCH(QString, url);
        ThumbnailListWidget list;
        MessageCapture messages;
        list.loadPdfFromUrl(url);
        QCOMPARE(list.count(), 0);
        QVERIFY2(messages.contains("Error downloading file:"), qPrintable(messages.all()));
        QCOMPARE(tempLeftovers(), QStringList());
        QVERIFY(!QApplication::overrideCursor());
    }

    void unreachableServer()
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        ThumbnailListWidget list;
        MessageCapture messages;
        list.loadPdfFromUrl(QString("http://127.0.0.1:%1/files/three.pdf").arg(port));
        QCOMPARE(list.count(), 0);
        QVERIFY(messages.contains("Error downloading file:"));
        QCOMPARE(tempLeftovers(), QStringList());
        QVERIFY(!QApplication::overrideCursor());
    }

    void selfSignedServerIsRefused()
    {
        ThumbnailListWidget list;
        {
            MessageCapture messages;
            list.loadPdfFromUrl(m_peers.https.url("/files/three.pdf"));
            QCOMPARE(list.count(), 0);
            QVERIFY2(messages.contains("Error downloading file:") && messages.contains("SSL")
                         && messages.contains("self-signed"),
                     qPrintable(messages.all()));
        }
        QCOMPARE(tempLeftovers(), QStringList());

        // The same server once its certificate is trusted: verification was
        // the only obstacle.
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        const QSslConfiguration original = config;
        config.addCaCertificates(QSslCertificate::fromPath(m_peers.certificatePath()));
        QSslConfiguration::setDefaultConfiguration(config);
        list.loadPdfFromUrl(m_peers.https.url("/files/three.pdf"));
        QSslConfiguration::setDefaultConfiguration(original);
        QCOMPARE(list.count(), 3);
        QCOMPARE(tempLeftovers(), QStringList());
    }

    void downloadFileStoresTheBody()
    {
        ThumbnailListWidget list;
        MessageCapture messages;
        const QString temp = m_peers.tempPath();
        QVERIFY(!list.downloadFile(m_peers.http.url("/files/two.tiff"), temp + "/no/such/dir/x.tiff"));
        QVERIFY(messages.contains("Error opening local file for writing:"));

        // A body of several MiB arrives byte for byte.
        QByteArray body(5 * 1024 * 1024 + 17, Qt::Uninitialized);
        for (int i = 0; i < body.size(); ++i)
            body[i] = char((quint32(i) * 7919u) >> 3);
        QFile big(m_peers.rootPath() + "/big.bin");
        QVERIFY(big.open(QIODevice::WriteOnly) && big.write(body) == body.size());
        big.close();
        const QString fetched = temp + "/fetched.bin";
        QVERIFY(list.downloadFile(m_peers.http.url("/files/big.bin"), fetched));
        QFile got(fetched);
        QVERIFY(got.open(QIODevice::ReadOnly));
        QVERIFY(got.readAll() == body);
        got.close();
        QFile::remove(fetched);
    }

    // An endless body is stored only up to the cap, and a server that stops
    // sending, or sends too little per stall window, fails the download:
    // nothing is added and no file is left.
    void downloadLimits_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<int>("stallMs");
        QTest::addColumn<qint64>("stallBytes");
        QTest::addColumn<int>("entries");
        QTest::addColumn<QString>("message");
        const qint64 stallBytes = InputLimits::kTransferStallBytes;
        QTest::newRow("endless body") << "/endless" << qint64(4 << 20) << InputLimits::kTransferStallMs << stallBytes
                                      << 0 << "Download stopped: the document is larger than 4194304 bytes";
        QTest::newRow("stalled server")
            << "/stall" << InputLimits::kMaxDownloadBytes << 500 << stallBytes << 0
            << "Error downloading file: Fewer than 65536 bytes moved in 500 ms, transfer abandoned";
        // 500 bytes a second against at least 4096 per 500 ms.
        QTest::newRow("drip-fed server")
            << "/drip/three.pdf?bytes=50&every=0.1" << InputLimits::kMaxDownloadBytes << 500 << qint64(4096) << 0
            << "Error downloading file: Fewer than 4096 bytes moved in 500 ms, transfer abandoned";
        QTest::newRow("exactly the cap") << "/files/three.pdf" << QFileInfo(corpus("three.pdf")).size()
                                         << InputLimits::kTransferStallMs << stallBytes << 3 << "";
    }
    void downloadLimits()
    {
        QFETCH(QString, path);
        QFETCH(qint64, maxBytes);
        QFETCH(int, stallMs);
        QFETCH(qint64, stallBytes);
        QFETCH(int, entries);
        QFETCH(QString, message);
        ThumbnailListWidget list;
        list.setTransferLimits(maxBytes, stallMs, stallBytes);
        MessageCapture messages;
        QElapsedTimer clock;
        clock.start();
        list.loadPdfFromUrl(m_peers.http.url(path));
        QVERIFY(clock.elapsed() < 30000);
        QCOMPARE(list.count(), entries);
        if (!message.isEmpty())
            QVERIFY2(messages.contains(message), qPrintable(messages.all()));
        QCOMPARE(tempLeftovers(), QStringList());
        QVERIFY(!QApplication::overrideCursor());
    }

    // Quitting ends the wait of a download; the unfinished body is not read
    // (all of it but its last byte would make three pages).
    void quitDuringDownload()
    {
        ThumbnailListWidget list;
        MessageCapture messages;
        const qint64 size = QFileInfo(corpus("three.pdf")).size();
        const QString url = m_peers.http.url(QString("/drip/three.pdf?first=%1&every=20").arg(size - 1));
        QTimer::singleShot(0, &list, [&] { list.loadPdfFromUrl(url); });
        QTimer::singleShot(500, qApp, &QCoreApplication::quit);
        QElapsedTimer clock;
        clock.start();
        QCoreApplication::exec();
        QVERIFY(clock.elapsed() < 10000);
        QCOMPARE(list.count(), 0);
        QVERIFY2(messages.contains("Error downloading file: The program is quitting, transfer abandoned"),
                 qPrintable(messages.all()));
        QCOMPARE(tempLeftovers(), QStringList());
        QVERIFY(!QApplication::overrideCursor());
    }

    // The list may change while the download waits; pages go behind whatever
    // it holds when they are read.
    void listChangesDuringDownload()
    {
        ThumbnailListWidget list;
        QTemporaryDir dir(m_peers.rootPath() + "/imgXXXXXX");
        list.addImage(writeImage(dir.path(), "a.png", 10, 10, Qt::red));
        bool cleared = false;
        connect(&list, &ThumbnailListWidget::downloadProgress, this, [&] {
            if (!cleared) {
                cleared = true;
                list.clearAllThumbnails();
            }
        });
        list.loadPdfFromUrl(m_peers.http.url("/files/three.pdf"));
        QVERIFY(cleared);
        QCOMPARE(list.count(), 3);
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc == 4 && QByteArray(argv[1]) == "--import-child")
        return importInChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (argc == 4 && QByteArray(argv[1]) == "--repeated-imports-child")
        return repeatedImportsInChild(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt());
    TestDocumentImport test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_documentimport.moc"
