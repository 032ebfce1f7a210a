/*
 * Tests ThumbnailListWidget's exports: a base64 JPEG of one file, multi-page TIFF and PDF. The
 * TIFF output is checked by reading its directory bytes by hand, through libtiff and tiffinfo, and
 * by importing it back. The PDF output is checked by rendering its pages and running qpdf --check.
 * Further cases drive failures: an entry with no file, an empty list, a missing folder, a full
 * disk faked with /dev/full or a file size limit, and rewrites in a locked folder. There
 * SafeOutputFile must keep a file's earlier bytes, or a copy of them under TMPDIR. One case reruns
 * this test binary as a child that is killed halfway through a rewrite.
 */
#include "core/SafeOutputFile.h"
#include "documents/PdfPages.h"
#include "documents/ThumbnailListWidget.h"
#include "documents/TiffPages.h"

#include "TestSupport.h"
#include "tests/LockedFolder.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QImageReader>
#include <QStandardPaths>
#include <QThread>
#include <QtEndian>

#include <tiffio.h>

namespace {

// Tag numbers of every directory, read from the file's bytes without libtiff.
QList<QList<int>> rawTiffTags(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray d = f.readAll();
    // Only little-endian files are read. A file that is too short or big-endian gives an empty
    // list, the same result as a file with no directory.
    if (d.size() < 8 || !d.startsWith("II*"))
        return {};
    auto u16 = [&](qint64 o) { return qFromLittleEndian<quint16>(d.constData() + o); };
    auto u32 = [&](qint64 o) { return qFromLittleEndian<quint32>(d.constData() + o); };
    QList<QList<int>> dirs;
    // Bytes 4 to 7 give the offset of the first directory. A directory is a 2-byte count n, then n
    // 12-byte entries that each begin with their tag, then the 4-byte offset of the next
    // directory. For example, with n = 12 at offset 8, the tags sit at 10, 22, … 142 and the next
    // offset at 154.
    quint32 offset = u32(4);
    // The walk ends on a zero offset, on an offset past the end of the data, or after 100
    // directories, which stops a chain of directories that points back on itself.
    while (offset != 0 && offset + 2 <= quint32(d.size()) && dirs.size() < 100) {
        const int n = u16(offset);
        QList<int> tags;
        for (int i = 0; i < n; ++i)
            tags << u16(offset + 2 + 12 * i);
        dirs << tags;
        offset = u32(offset + 2 + 12 * n);
    }
    return dirs;
}

// The pages of a TIFF as libtiff's scan lines give them (straight RGBA bytes).
QList<QImage> tiffScanlinePages(const QString& path)
{
    QList<QImage> pages;
    TIFF* tif = TIFFOpen(path.toUtf8().constData(), "r");
    // A file libtiff cannot open gives no pages.
    if (!tif)
        return pages;
    // do–while, so the first directory is read without a TIFFReadDirectory call; the call returns
    // 0 after the last one.
    do {
        uint32_t w = 0, h = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        // The rows are copied as stored, with no conversion. RGBA8888 lays them out in memory as
        // R, G, B, A bytes, which matches the four 8-bit contiguous samples that
        // tiffOfThreeEntries checks.
        QImage page(int(w), int(h), QImage::Format_RGBA8888);
        for (uint32_t y = 0; y < h; ++y)
            TIFFReadScanline(tif, page.scanLine(int(y)), y, 0);
        pages << page;
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

QList<QImage> pdfPages(const QString& path)
{
    QList<QImage> pages;
    // The pages arrive in file order through the callback. The tests expect an A4 page as 595 by
    // 842 pixels.
    readPdfPages(path, [&](const QImage& p) { pages << p; });
    return pages;
}

// Set for the process that rewrites the file it names and waits to be killed.
constexpr char kRewriteThenWait[] = "QV_REWRITE_THEN_WAIT";

// The process killed in killedDuringRewriteInPlace: cuts the file and writes
// half of its new bytes, says so, and waits.
void rewriteHalfThenWait(const QString& path)
{
    // Opened over the locked file, the writer first keeps the earlier bytes in a copy under
    // TMPDIR. The parent test then finds that copy and looks for its path in the log.
    SafeOutputFile output(path);
    if (!output.open())
        qFatal("could not open %s", qPrintable(path));
    // 48 KiB of 'n' is half of the 96 KiB original, so the cut file differs from it in both length
    // and content.
    output.device()->write(QByteArray(48 * 1024, 'n'));
    std::printf("half written\n");
    // stdout to a pipe is buffered, so without the flush the marker the parent waits for would not
    // leave the process before the kill.
    std::fflush(stdout);
    QThread::sleep(60);
    // Reached only if the parent never kills the child. The child then aborts, and the parent's
    // check for the marker reports the log.
    qFatal("not killed");
}

// The nine tags set for every page, the strips and ExtraSamples (338).
const QList<int> PageTags{256, 257, 258, 259, 262, 273, 274, 277, 278, 279, 284, 338};

} // namespace

// Each slot builds its own ThumbnailListWidget, so no entries carry over between slots. Input
// images are written to m_dir, and a later slot that reuses a file name overwrites the file.
class TestDocumentExport : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // A noisy image with a transparent and a half-transparent pixel.
    QString writeTestImage(const QString& name, int w, int h, int seed)
    {
        QImage image(w, h, QImage::Format_ARGB32);
        // Multiplying by 2654435761 spreads small seeds apart, so seeds 1, 2 and 3 give different
        // noise. The + 1 keeps seed 0 from starting at zero.
        quint32 x = quint32(seed) * 2654435761u + 1;
        for (int y = 0; y < h; ++y)
            for (int c = 0; c < w; ++c) {
                x = x * 1664525u + 1013904223u;
                // Each pixel takes a fresh linear-congruential step. Red comes from bits 24 to 31,
                // green from 16 to 23 and blue from 8 to 15, always with full alpha.
                image.setPixel(c, y, qRgba(int(x >> 24), int(x >> 16) & 255, int(x >> 8) & 255, 255));
            }
        // These two pixels, at (0, 0) and (1, 0), are overwritten after the noise. The TIFF checks
        // compare them, so the straight alpha can be seen.
        image.setPixel(0, 0, qRgba(10, 20, 30, 0));
        image.setPixel(1, 0, qRgba(200, 100, 50, 128));
        const QString path = m_dir.filePath(name);
        image.save(path);
        return path;
    }

private slots:
    void base64_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("expected");
        // An invalid expected size means the text must be empty. The rows are a missing path, an
        // empty path, and a readable file that is not an image.
        QTest::newRow("1x1 png") << writeImage(m_dir.path(), "one.png", 1, 1, Qt::red) << QSize(1, 1);
        QTest::newRow("missing") << m_dir.filePath("missing.png") << QSize();
        QTest::newRow("no file") << QString() << QSize();
        QTest::newRow("not an image") << QString(QV_SOURCE_DIR "/tests/documents/http_peer.py") << QSize();
    }
    void base64()
    {
        QFETCH(QString, path);
        QFETCH(QSize, expected);
        ThumbnailListWidget list;
        const QString text = list.imageFileToBase64(path);
        if (!expected.isValid()) {
            QCOMPARE(text, QString());
            return;
        }
        QVERIFY(!text.contains('\n'));
        // One line whose length is a multiple of four: padded standard base64.
        QCOMPARE(text.size() % 4, 0);
        QByteArray jpeg = QByteArray::fromBase64(text.toLatin1());
        // Encoding the decoded bytes again must give the same text, so fromBase64 skipped no stray
        // characters.
        QCOMPARE(jpeg.toBase64(), text.toLatin1());
        QBuffer buffer(&jpeg);
        QImageReader reader(&buffer);
        // The result is JPEG even though the source is a PNG.
        QCOMPARE(reader.format(), QByteArray("jpeg"));
        QCOMPARE(reader.read().size(), expected);
    }

    void tiffOfThreeEntries()
    {
        ThumbnailListWidget list;
        const QStringList files{writeTestImage("a.png", 37, 21, 1), writeTestImage("b.png", 5, 9, 2),
                                writeTestImage("c.png", 64, 3, 3)};
        for (const QString& f : files)
            list.addImage(f);
        const QString out = m_dir.filePath("three.tiff");
        QVERIFY(list.saveAllToTiff(out));

        const QList<QList<int>> dirs = rawTiffTags(out);
        // One directory per entry. Each must carry exactly PageTags, in that order, whatever the
        // image size.
        QCOMPARE(dirs.size(), 3);
        for (const QList<int>& tags : dirs)
            QCOMPARE(tags, PageTags);

        const QList<QImage> pages = tiffScanlinePages(out);
        QCOMPARE(pages.size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(pages[i], QImage(files[i]).convertToFormat(QImage::Format_RGBA8888));
        // Straight alpha, not premultiplied.
        QCOMPARE(QColor::fromRgba(pages[0].pixel(1, 0)), QColor(200, 100, 50, 128));
        // Declared as such, so that reading the file back (an import) gives
        // the half-transparent pixel its colour.
        QList<QImage> imported;
        QVERIFY(readTiffPages(out, [&](const QImage& page) { imported << page; }));
        QCOMPARE(imported.size(), 3);
        const QColor back = imported[0].convertToFormat(QImage::Format_RGBA8888).pixelColor(1, 0);
        // The import premultiplies, so the colour comes back only within ±2. For example, red 200
        // at alpha 128 becomes about 100 and divides back to about 199.
        QVERIFY2(qAbs(back.red() - 200) <= 2 && qAbs(back.green() - 100) <= 2 && qAbs(back.blue() - 50) <= 2
                     && back.alpha() == 128,
                 qPrintable(back.name(QColor::HexArgb))); // premultiplied on the way: rounding

        TIFF* tif = TIFFOpen(out.toUtf8().constData(), "r");
        QVERIFY(tif);
        uint16_t spp = 0, bps = 0, orientation = 0, planar = 0, photometric = 0, compression = 0;
        uint32_t rows = 0;
        uint16_t extraCount = 0;
        const uint16_t* extra = nullptr;
        // ExtraSamples comes back as a count and a pointer into libtiff's memory. It is compared
        // before TIFFClose.
        QVERIFY(TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra));
        // The fourth sample is the straight alpha checked above.
        QCOMPARE(extraCount, uint16_t(1));
        QCOMPARE(extra[0], uint16_t(EXTRASAMPLE_UNASSALPHA));
        TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bps);
        TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation);
        TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
        TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rows);
        TIFFClose(tif);
        // The expected values are 4 samples of 8 bits, orientation 1 (top-left), planar 1
        // (contiguous), photometric 2 (RGB), compression 5 (LZW) and one row per strip. rows is
        // cast because a braced list cannot narrow uint32_t to int.
        QCOMPARE(QList<int>({spp, bps, orientation, planar, photometric, compression, int(rows)}),
                 QList<int>({4, 8, 1, 1, 2, 5, 1}));

        // The checks above have already run; only the tiffinfo pass is skipped.
        if (QStandardPaths::findExecutable("tiffinfo").isEmpty())
            QSKIP("tiffinfo (libtiff-tools) is not installed");
        QByteArray info;
        QCOMPARE(runTool("tiffinfo", {out}, &info), 0);
        // Each string appears once per directory, so three times for three pages.
        QCOMPARE(info.count("TIFF Directory at offset"), 3);
        QCOMPARE(info.count("Compression Scheme: LZW"), 3);
        QCOMPARE(info.count("Extra Samples: 1<unassoc-alpha>"), 3);
        QVERIFY2(!info.contains("Error") && !info.contains("Warning"), info.constData());
    }

    void tiffLimitedSizes_data()
    {
        QTest::addColumn<QSize>("input");
        QTest::addColumn<QSize>("expected");
        // The page is scaled to fit within 1240 by 1754, keeping its aspect ratio. For example,
        // 2480×1000 halves to 1240×500, and 100×3508 halves to 50×1754. A page already inside the
        // bounds is not enlarged.
        QTest::newRow("A4 300 dpi") << QSize(2480, 3508) << QSize(1240, 1754);
        QTest::newRow("wide") << QSize(2480, 1000) << QSize(1240, 500);
        QTest::newRow("small stays") << QSize(1000, 1000) << QSize(1000, 1000);
        QTest::newRow("tall") << QSize(100, 3508) << QSize(50, 1754);
    }
    void tiffLimitedSizes()
    {
        QFETCH(QSize, input);
        QFETCH(QSize, expected);
        ThumbnailListWidget list;
        list.addImage(writeImage(m_dir.path(), "big.png", input.width(), input.height(), Qt::darkCyan));
        const QString out = m_dir.filePath("limited.tiff");
        QVERIFY(list.saveAllToTiffLimited(out, 1240, 1754));
        const QList<QImage> pages = tiffScanlinePages(out);
        QCOMPARE(pages.size(), 1);
        QCOMPARE(pages[0].size(), expected);
    }

    void tiffFailures()
    {
        ThumbnailListWidget list;
        list.addImage(writeImage(m_dir.path(), "x.png", 8, 8, Qt::green));
        // Fails the test unless this warning is emitted, and keeps it out of the output.
        QTest::ignoreMessage(QtWarningMsg, "Failed to open output TIFF file");
        QVERIFY(!list.saveAllToTiff(m_dir.filePath("no/such/folder/x.tiff")));

        // The second entry has no file: one page written, false.
        list.addImageFromQImage(QImage(8, 8, QImage::Format_RGB32));
        // x.png, added above, is still the first entry. The entry without a file therefore comes
        // second, and y.png is third.
        list.addImage(writeImage(m_dir.path(), "y.png", 8, 8, Qt::blue));
        const QString out = m_dir.filePath("partial.tiff");
        QVERIFY(!list.saveAllToTiff(out));
        QCOMPARE(tiffScanlinePages(out).size(), 1);
        // The partial file is still well-formed, as tiffinfo reports.
        QCOMPARE(runTool("tiffinfo", {out}), 0);
    }

    void tiffOfEmptyListHasNoPages()
    {
        ThumbnailListWidget list;
        const QString out = m_dir.filePath("empty.tiff");
        QVERIFY(list.saveAllToTiff(out));
        // An empty list still succeeds and writes a non-empty file, but one in which rawTiffTags
        // finds no directory.
        QVERIFY(rawTiffTags(out).isEmpty());
        QVERIFY(QFileInfo(out).size() > 0);
    }

    void pdfOfTwoEntries()
    {
        ThumbnailListWidget list;
        list.addImage(writeImage(m_dir.path(), "red.png", 300, 100, Qt::red));
        // Saved as JPG, so one of the pages comes from a JPEG source.
        list.addImage(writeImage(m_dir.path(), "blue.png", 50, 400, Qt::blue, "JPG"));
        const QString out = m_dir.filePath("two.pdf");
        QVERIFY(list.exportToPdf(out));
        QByteArray check;
        QVERIFY2(runTool("qpdf", {"--check", out}, &check) == 0, check.constData());

        const QList<QImage> pages = pdfPages(out);
        QCOMPARE(pages.size(), 2);
        const QList<QColor> colours{Qt::red, Qt::blue};
        for (int i = 0; i < 2; ++i) {
            // Every page is A4 (595×842), whatever the image's shape: here 300×100 and 50×400.
            QCOMPARE(pages[i].size(), QSize(595, 842));
            // Stretched edge to edge: every corner and the middle show the image.
            for (QPoint p : {QPoint(1, 1), QPoint(593, 1), QPoint(1, 840), QPoint(593, 840), QPoint(297, 421)}) {
                const QColor c = pages[i].pixelColor(p);
                const QColor e = colours[i];
                // The 40 per channel tolerance allows for JPEG and rendering blur at the points
                // one pixel inside the edges.
                QVERIFY2(qAbs(c.red() - e.red()) < 40 && qAbs(c.green() - e.green()) < 40
                             && qAbs(c.blue() - e.blue()) < 40,
                         qPrintable(QString("page %1 at %2,%3: %4").arg(i).arg(p.x()).arg(p.y()).arg(c.name())));
            }
        }
    }

    void pdfOfEmptyListIsOneBlankPage()
    {
        ThumbnailListWidget list;
        const QString out = m_dir.filePath("empty.pdf");
        // Succeeds even with no entries, writing a single white page that qpdf accepts.
        QVERIFY(list.exportToPdf(out));
        QCOMPARE(runTool("qpdf", {"--check", out}), 0);
        const QList<QImage> pages = pdfPages(out);
        QCOMPARE(pages.size(), 1);
        QCOMPARE(pages[0].size(), QSize(595, 842));
        QCOMPARE(pages[0].pixelColor(297, 421), QColor(Qt::white));
    }

    void pdfFailures()
    {
        ThumbnailListWidget list;
        list.addImage(writeImage(m_dir.path(), "g.png", 20, 20, Qt::green));
        list.addImageFromQImage(QImage(8, 8, QImage::Format_RGB32));
        list.addImage(writeImage(m_dir.path(), "h.png", 20, 20, Qt::blue));
        const QString out = m_dir.filePath("partial.pdf");
        // The export reports failure, but the file stays valid with two pages, the second one
        // white.
        QVERIFY(!list.exportToPdf(out));
        QCOMPARE(runTool("qpdf", {"--check", out}), 0);
        const QList<QImage> pages = pdfPages(out);
        QCOMPARE(pages.size(), 2);
        QCOMPARE(pages[1].pixelColor(297, 421), QColor(Qt::white));

        // A folder that does not exist also gives false.
        QVERIFY(!list.exportToPdf(m_dir.filePath("no/such/folder/x.pdf")));
    }

    // An export that writes no page (its first entry has no readable
    // picture) leaves a file that was there as it was, and makes none.
    void failedExportBeforeAnyPage_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("existing");
        // Four rows: PDF and TIFF, each over an existing file and to a new one.
        for (const char* format : {"pdf", "tiff"}) {
            QTest::newRow(qPrintable(QString("%1 over a file").arg(format))) << format << true;
            QTest::newRow(qPrintable(QString("%1 new file").arg(format))) << format << false;
        }
    }
    void failedExportBeforeAnyPage()
    {
        QFETCH(QString, format);
        QFETCH(bool, existing);
        // A fresh folder, so filesIn below sees only what the export left beside the output.
        QTemporaryDir dir;
        const QString out = dir.filePath("earlier." + format);
        ThumbnailListWidget list;
        QByteArray before;
        if (existing) {
            list.addImage(writeNoisyImage(m_dir.path(), "earlier.png", 30, 20));
            // A real first export makes the file whose bytes must survive the failing one.
            QVERIFY(format == "pdf" ? list.exportToPdf(out) : list.saveAllToTiff(out));
            before = LockedFolder::contentOf(out);
            QVERIFY(!before.isEmpty());
            // Cleared, so the next export's first entry is the one without a file.
            list.clearAllThumbnails();
        }
        list.addImageFromQImage(QImage(8, 8, QImage::Format_RGB32)); // an imported page: no file
        list.addImage(writeImage(m_dir.path(), "later.png", 8, 8, Qt::blue));
        QVERIFY(!(format == "pdf" ? list.exportToPdf(out) : list.saveAllToTiff(out)));
        // A failed export leaves no temporary or partial file: only the earlier file, or nothing
        // at all.
        QCOMPARE(filesIn(dir.path()), existing ? QStringList{QFileInfo(out).fileName()} : QStringList());
        if (existing)
            QCOMPARE(LockedFolder::contentOf(out), before);
    }

    // Killed while it rewrites a file in place, the writer leaves the file's
    // earlier bytes in a named copy whose path it has logged; a write that
    // ends, put back or committed, leaves no copy.
    void killedDuringRewriteInPlace()
    {
        if (qEnvironmentVariableIsSet(kRewriteThenWait))
            return rewriteHalfThenWait(qEnvironmentVariable(kRewriteThenWait));
        QV_RUN_IN_LOCKED_FOLDER();
        QByteArray original(96 * 1024, Qt::Uninitialized);
        for (int i = 0; i < original.size(); ++i)
            original[i] = char(i * 7 + i / 251);
        const QString path = LockedFolder::lockedFile("scan.tiff", original);
        if (path.isEmpty())
            QSKIP("a folder's mode does not keep new files out here");
        QTemporaryDir temp;
        // Set before the child starts, so the child inherits it. systemEnvironment() reads the
        // current environment, so the child keeps its copy in this empty folder, where it is the
        // only file.
        qputenv("TMPDIR", temp.path().toLocal8Bit());

        QProcess writer;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kRewriteThenWait, path);
        writer.setProcessEnvironment(env);
        writer.setProcessChannelMode(QProcess::MergedChannels);
        // Given only this slot's name, the test binary runs just that function.
        writer.start(QCoreApplication::applicationFilePath(), {"killedDuringRewriteInPlace"});
        QByteArray log;
        const QDeadlineTimer deadline(30000);
        // Waits for the marker, for up to 30 seconds, or until the child has exited.
        while (!log.contains("half written") && !deadline.hasExpired() && writer.state() != QProcess::NotRunning) {
            writer.waitForReadyRead(100);
            log += writer.readAll();
        }
        // A hard kill, so no destructor in the child runs and the file stays cut.
        writer.kill();
        writer.waitForFinished(5000);
        log += writer.readAll();
        QVERIFY2(log.contains("half written"), log.constData());

        QVERIFY(LockedFolder::contentOf(path) != original); // cut and half rewritten
        const QStringList copies = filesIn(temp.path());
        // Exactly one copy, holding the original bytes, and its path was logged by the child.
        QCOMPARE(copies.size(), 1);
        const QString copy = temp.filePath(copies.first());
        QCOMPARE(LockedFolder::contentOf(copy), original);
        QVERIFY2(log.contains(copy.toUtf8()), log.constData());
        // Removed, so that the checks that TMPDIR is empty below test only the writes that follow.
        QVERIFY(QFile::remove(copy));

        // The half-written bytes left by the killed child.
        const QByteArray left = LockedFolder::contentOf(path);
        {
            SafeOutputFile output(path);
            QVERIFY(output.open());
            output.device()->write("never committed");
        }
        // A SafeOutputFile destroyed without commit() puts the file back as it was and leaves no
        // copy.
        QCOMPARE(LockedFolder::contentOf(path), left);
        QCOMPARE(filesIn(temp.path()), QStringList());
        {
            SafeOutputFile output(path);
            QVERIFY(output.open());
            output.device()->write("committed");
            QVERIFY(output.commit());
            // After commit() no copy is left, even before the destructor runs.
            QCOMPARE(filesIn(temp.path()), QStringList());
        }
        QCOMPARE(LockedFolder::contentOf(path), QByteArray("committed"));
    }

    // A write that does not reach the disk is a failure: false, no partial
    // file, and a file that was there before keeps its bytes. /dev/full
    // refuses every write; a file size limit fails writes part-way.
    void writesOnAFullDisk_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("existing");
        for (const char* format : {"pdf", "tiff"}) {
            // Six rows: /dev/full, a new file and an existing file, for each of PDF and TIFF.
            QTest::newRow(qPrintable(QString("%1 to /dev/full").arg(format))) << format << "/dev/full" << false;
            QTest::newRow(qPrintable(QString("%1 new file").arg(format))) << format << "new" << false;
            QTest::newRow(qPrintable(QString("%1 over a file").arg(format))) << format << "old" << true;
        }
    }
    void writesOnAFullDisk()
    {
        QFETCH(QString, format);
        QFETCH(QString, target);
        QFETCH(bool, existing);
        QTemporaryDir dir;
        ThumbnailListWidget list;
        for (int i = 0; i < 3; ++i)
            list.addImage(writeNoisyImage(m_dir.path(), QString("noise%1.png").arg(i), 200, 200));
        const QString out = target.startsWith('/') ? target : dir.filePath(target + "." + format);
        const QByteArray before = "a document written earlier";
        if (existing) {
            QFile old(out);
            QVERIFY(old.open(QIODevice::WriteOnly) && old.write(before) == before.size());
        }
        bool written = true;
        {
            // Scoped to the export alone, so the test's own file reads and checks run without the
            // limit. Writing to /dev/full fails at once whatever the limit.
            FileSizeLimit limit(16 * 1024);
            written = format == "pdf" ? list.exportToPdf(out) : list.saveAllToTiff(out);
        }
        QVERIFY(!written);
        if (target.startsWith('/')) {
            // /dev/full must still be the device, not replaced by a regular file.
            QVERIFY(QFileInfo::exists(out) && !QFileInfo(out).isFile()); // still the device
            // No sibling such as a temporary file may be left in /dev.
            QCOMPARE(QDir("/dev").entryList({"full*"}, QDir::System | QDir::Files), QStringList{"full"});
            return;
        }
        QFile result(out);
        if (existing) {
            QVERIFY(result.open(QIODevice::ReadOnly));
            QCOMPARE(result.readAll(), before);
        } else {
            QVERIFY(!result.exists());
        }
        // Only the earlier file, or nothing: no temporary file is left beside the output.
        QCOMPARE(filesIn(dir.path()).size(), existing ? 1 : 0);
    }

    // A file in a folder where nothing new can be made is rewritten in place:
    // a write that fits replaces it (a TIFF too, which libtiff reads back
    // while writing), one that fails on a full disk leaves its bytes as they
    // were, and so does one that finds no room to keep a copy of them.
    void rewriteInPlace_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("diskFull");
        QTest::addColumn<bool>("copyOnFullDisk");
        // Rotate, TIFF and PDF, each with room and on a full disk. One more rotate row keeps the
        // copy of the original on the full disk itself.
        for (const char* operation : {"rotate", "tiff", "pdf"}) {
            QTest::newRow(qPrintable(QString("%1 with room").arg(operation))) << operation << false << false;
            QTest::newRow(qPrintable(QString("%1 on a full disk").arg(operation))) << operation << true << false;
        }
        QTest::newRow("rotate without room for a copy") << "rotate" << true << true;
    }
    void rewriteInPlace()
    {
        QV_RUN_IN_LOCKED_FOLDER();
        QFETCH(QString, operation);
        QFETCH(bool, diskFull);
        QFETCH(bool, copyOnFullDisk);
        const bool rotate = operation == "rotate";
        // Rotation needs a real 120×80 PNG. An export needs only bytes to replace.
        const QByteArray original = rotate ? LockedFolder::greyPagePng(120, 80) : "a document written earlier";
        const QString path = LockedFolder::lockedFile(rotate ? "page.png" : "out." + operation, original);
        if (path.isEmpty())
            QSKIP("a folder's mode does not keep new files out here");

        ThumbnailListWidget list;
        if (rotate) {
            list.addImage(path);
        } else {
            for (int i = 0; i < 2; ++i)
                list.addImage(writeNoisyImage(m_dir.path(), QString("small%1.png").arg(i), 40, 40));
        }
        if (diskFull)
            QVERIFY(LockedFolder::fillDisk());
        // The copy of the original is gone once the write has ended.
        QTemporaryDir temp;
        // In the no-room row, TMPDIR is the filled disk, so the copy of the original cannot be
        // made anywhere.
        qputenv("TMPDIR", copyOnFullDisk ? LockedFolder::disk().toLocal8Bit() : temp.path().toLocal8Bit());
        const bool written =
            rotate ? list.rotateImage(0, 90) : operation == "tiff" ? list.saveAllToTiff(path) : list.exportToPdf(path);
        QCOMPARE(written, !diskFull);
        // The locked folder still holds only the file itself.
        QCOMPARE(filesIn(QFileInfo(path).path()), QStringList{QFileInfo(path).fileName()});
        QCOMPARE(filesIn(temp.path()), QStringList());
        if (diskFull) {
            QCOMPARE(LockedFolder::contentOf(path), original);
        } else if (rotate) {
            // A 120×80 page turned by 90 degrees is 80×120.
            QCOMPARE(QImage(path).size(), QSize(80, 120));
        } else if (operation == "tiff") {
            QCOMPARE(tiffScanlinePages(path).size(), 2);
            QCOMPARE(runTool("tiffinfo", {path}), 0);
        } else {
            QCOMPARE(runTool("qpdf", {"--check", path}), 0);
            QCOMPARE(pdfPages(path).size(), 2);
        }
    }
};

QTEST_MAIN(TestDocumentExport)
#include "tst_documentexport.moc"
