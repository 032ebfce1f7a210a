// Times the document operations of the image list on noisy A4 colour pages
// at 300 dpi (sensor noise sigma 2 grey levels, so they compress like real
// scans) beside independent tools working on the same pixels:
//   page file write          vs  QImage::save (Qt's PNG writer), for every
//                                kind of page a scan or a caller delivers
//   page just scanned: thumbnail + "getImageById" JPEG value
//                            vs  cjpeg -quality 75 | base64
//   "allImages" of 50 pages (the "getallimage" answer)
//   imageFileToBase64        vs  cjpeg -quality 75 | base64
//   saveAllToTiff, 10 pages  vs  tiffcp -c lzw -r 1
//   exportToPdf, 10 pages
//   loadPdf, 10 pages        vs  mutool draw -r 72
// Each figure is the median of several runs; tool figures include process start.
//
//   bench_documents                      everything
//   bench_documents --page-write [KINDS] [--runs N]
//                                        only the page file write, for the
//                                        comma-separated page kinds (default all)
//   bench_documents --tiff-import [FILE...] [--runs N]
//                                        only the TIFF import, of the files given
//                                        or of a noisy A4 page at 600 dpi in one
//                                        LZW strip, as many tools write it, vs
//                                        tiff2rgba; prints a digest of each page's
//                                        pixels, so that two builds can be compared

#include "app/MainWindow.h"
#include "app/UIOperationProxy.h"
#if __has_include("core/PageImageFiles.h")
#include "core/PageImageFiles.h"
#define QV_PAGE_WRITER
#elif __has_include("documents/PageImageFiles.h")
#include "documents/PageImageFiles.h"
#define QV_PAGE_WRITER
#endif
#include "documents/ThumbnailListWidget.h"
#include "documents/TiffPages.h"
#include "platform/twaindsm/Memory.h"
#include "platform/twaindsm/PageRenderer.h"
#include "scanner/DibImage.h"
#include "tests/documents/PagePatterns.h"

#include <QApplication>
#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int PageWidth = 2480;
constexpr int PageHeight = 3508;
constexpr int Pages = 10;
constexpr int Runs = 5;

struct Stats {
    double min;
    double median;
};

Stats timeRuns(const std::function<void()>& work, int runs = Runs)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return {times.front(), times[times.size() / 2]};
}

double medianMs(const std::function<void()>& work, int runs = Runs)
{
    return timeRuns(work, runs).median;
}

void runShell(const QString& command)
{
    QProcess p;
    p.start(QStringLiteral("sh"), {QStringLiteral("-c"), command});
    p.waitForFinished(-1);
    if (p.exitCode() != 0)
        std::fprintf(stderr, "command failed: %s\n%s\n", qPrintable(command), p.readAllStandardError().constData());
}

// Sensor noise of sigma 2 grey levels on every sample (the sum of four
// uniforms is nearly normal). Each sensor element has its own noise, so every
// channel of every pixel gets an independent value.
void addNoise(QImage& page, quint32 seed)
{
    QRandomGenerator rng(seed);
    const auto noisy = [&](int value) {
        const double u = rng.generateDouble() + rng.generateDouble() + rng.generateDouble() + rng.generateDouble() - 2.0;
        return qBound(0, value + int(std::lround(u * 2.0 * std::sqrt(3.0))), 255);
    };
    for (int y = 0; y < page.height(); ++y) {
        if (page.format() == QImage::Format_Grayscale8) {
            uchar* row = page.scanLine(y);
            for (int x = 0; x < page.width(); ++x)
                row[x] = uchar(noisy(row[x]));
            continue;
        }
        auto* row = reinterpret_cast<QRgb*>(page.scanLine(y));
        for (int x = 0; x < page.width(); ++x) {
            const QRgb c = row[x];
            row[x] = qRgb(noisy(qRed(c)), noisy(qGreen(c)), noisy(qBlue(c)));
        }
    }
}

// A grey scan as the scanner hands it over: 8 bits with a grey colour table.
QImage greyScan(const QImage& page)
{
    QVector<QRgb> greys;
    for (int i = 0; i < 256; ++i)
        greys << qRgb(i, i, i);
    return page.convertToFormat(QImage::Format_Grayscale8).convertToFormat(QImage::Format_Indexed8, greys);
}

// A scanned-looking colour page before its noise: tinted paper, text lines,
// a photo-like gradient block and coloured rules.
QImage drawPage()
{
    QImage page(PageWidth, PageHeight, QImage::Format_RGB32);
    page.fill(QColor(246, 243, 235));
    QPainter p(&page);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(300, 500, 2100, 1600);
    g.setColorAt(0, QColor(30, 90, 160));
    g.setColorAt(0.5, QColor(220, 180, 60));
    g.setColorAt(1, QColor(150, 30, 40));
    p.fillRect(QRect(300, 500, 1800, 1100), g);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(42);
    p.setFont(font);
    p.setPen(QColor(25, 25, 30));
    for (int line = 0; line < 32; ++line)
        p.drawText(260, 1800 + line * 52,
                   QStringLiteral("Line %1: the quick brown fox jumps over the lazy dog 0123456789").arg(line));
    for (int i = 0; i < 6; ++i)
        p.fillRect(QRect(260, 3500 - 140 + i * 20, 1960, 6), QColor::fromHsv(i * 60, 200, 200));
    p.end();
    return page;
}

// The scanned colour page: the drawing with sensor noise.
QImage makePage()
{
    QImage page = drawPage();
    addNoise(page, 42);
    return page;
}

// Rendered text on white, as a caller saves a document page: no noise, so
// the same glyphs and long white runs repeat all over the page.
QImage textPage()
{
    QImage page(PageWidth, PageHeight, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter p(&page);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont font(QStringLiteral("DejaVu Serif"));
    font.setPixelSize(38);
    QFont heading(QStringLiteral("DejaVu Sans"));
    heading.setPixelSize(64);
    heading.setBold(true);
    const QString words = QStringLiteral(
        "Scanned pages become files and thumbnails; each line of this page holds ordinary words, "
        "numbers such as 2480 x 3508 and 300 dpi, and punctuation, set in a serif face.");
    int y = 260;
    for (int paragraph = 0; y < PageHeight - 300; ++paragraph) {
        p.setFont(heading);
        p.setPen(QColor(20, 60, 150));
        p.drawText(240, y, QStringLiteral("Section %1").arg(paragraph + 1));
        y += 100;
        p.setFont(font);
        p.setPen(QColor(20, 20, 20));
        for (int line = 0; line < 9 && y < PageHeight - 300; ++line, y += 54)
            p.drawText(240, y, words.mid((line * 17 + paragraph * 5) % 60, 110));
        y += 60;
    }
    p.end();
    return page;
}

// One small tile of glyphs repeated over the page: distant repeats only.
QImage glyphPattern()
{
    QImage tile(173, 61, QImage::Format_RGB32);
    tile.fill(Qt::white);
    QPainter tp(&tile);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(30);
    tp.setFont(font);
    tp.setPen(QColor(30, 30, 90));
    tp.drawText(6, 40, QStringLiteral("Ag3&%"));
    tp.end();
    QImage page(PageWidth, PageHeight, QImage::Format_RGB32);
    QPainter p(&page);
    p.drawTiledPixmap(page.rect(), QPixmap::fromImage(tile));
    p.end();
    return page;
}

// The stand-in scanner's page, read as the scanner reads it.
QImage standInPage(double noise)
{
    twaindsm::PageRequest request;
    request.noise = noise;
    TW_HANDLE dib = twaindsm::renderPageDib(request);
    const QByteArray bmp = bmpFileFromDib(twaindsm::memLock(dib), twaindsm::memSize(dib));
    twaindsm::memUnlock(dib);
    twaindsm::memFree(dib);
    QImage page;
    page.loadFromData(bmp, "bmp");
    return page;
}

// A clean photo: smooth colour gradients over the whole page.
QImage gradientPage()
{
    QImage page(PageWidth, PageHeight, QImage::Format_RGB32);
    QPainter p(&page);
    QLinearGradient sky(0, 0, PageWidth, PageHeight);
    sky.setColorAt(0, QColor(20, 70, 160));
    sky.setColorAt(0.5, QColor(230, 190, 90));
    sky.setColorAt(1, QColor(120, 30, 50));
    p.fillRect(page.rect(), sky);
    QRadialGradient sun(PageWidth * 0.6, PageHeight * 0.35, PageWidth * 0.45);
    sun.setColorAt(0, QColor(255, 250, 220, 220));
    sun.setColorAt(1, QColor(255, 250, 220, 0));
    p.fillRect(page.rect(), sun);
    p.end();
    return page;
}

// A clean synthetic text page: off-white paper, text rows whose ink follows
// a slanted pattern (each row the one above shifted by 5 pixels, period 29),
// and a blue bar. Its repeats sit a row or a period away, not in runs.
// `wholePage` inks every row from edge to edge instead, as a fine hatching.
QImage textPattern(bool wholePage = false)
{
    QImage page(PageWidth, PageHeight, QImage::Format_RGB32);
    page.fill(QColor(246, 243, 235));
    const QRgb ink = qRgb(25, 25, 30);
    const int margin = wholePage ? 0 : 240;
    for (int y = wholePage ? 0 : 300; y < PageHeight - (wholePage ? 0 : 300); ++y) {
        if (!wholePage && (y - 300) % 60 >= 36) // 36 rows of text, 24 of paper
            continue;
        auto* row = reinterpret_cast<QRgb*>(page.scanLine(y));
        for (int x = margin; x < PageWidth - margin; ++x) {
            if ((x * 13 + y * 7) % 29 < 11)
                row[x] = ink;
        }
    }
    if (!wholePage) {
        QPainter p(&page);
        p.fillRect(QRect(margin, 140, PageWidth - 2 * margin, 80), QColor(30, 70, 170));
    }
    return page;
}

struct PageKind {
    QString name;
    QString what;
    std::function<QImage()> make;
};

const std::vector<PageKind>& pageKinds()
{
    static const std::vector<PageKind> kinds = {
        {"noisy-colour", "noisy A4 colour scan (RGB32)", makePage},
        {"noisy-grey", "noisy A4 grey scan (8-bit, grey table)",
         [] {
             QImage grey = drawPage().convertToFormat(QImage::Format_Grayscale8);
             addNoise(grey, 43);
             return greyScan(grey);
         }},
        {"bw", "black and white scan (1 bit) of the noisy page",
         [] { return makePage().convertToFormat(QImage::Format_Mono, Qt::ThresholdDither); }},
        {"text-colour", "clean rendered text, colour", textPage},
        {"text-grey", "clean rendered text, grey", [] { return greyScan(textPage()); }},
        {"standin-clean", "stand-in scanner's clean colour page", [] { return standInPage(0); }},
        {"standin-faint03", "stand-in scanner's page, noise 0.3", [] { return standInPage(0.3); }},
        {"standin-faint05", "stand-in scanner's page, noise 0.5", [] { return standInPage(0.5); }},
        {"standin-noisy", "stand-in scanner's page, noise 2 (white paper clips it)", [] { return standInPage(2); }},
        {"glyph-pattern", "repeating glyph pattern, colour", glyphPattern},
        {"gradient", "clean photo-like gradient, colour", gradientPage},
        {"text-pattern", "clean synthetic text pattern, colour", [] { return textPattern(); }},
        {"text-pattern-bw", "the text pattern in pure black and white, stored as colour",
         [] {
             return textPattern()
                 .convertToFormat(QImage::Format_Mono, Qt::ThresholdDither)
                 .convertToFormat(QImage::Format_RGB32);
         }},
        {"shading", "clean shading stepping from row to row, colour",
         [] { return shadingPattern(PageWidth, PageHeight); }},
        {"hatching", "the text pattern's ink over the whole page, colour", [] { return textPattern(true); }},
    };
    return kinds;
}

// What the scanner does with each page: write its page file (also built
// against the code before the fast page writer, for the "before" figures).
bool writePage(const QImage& page, const QString& path)
{
#ifdef QV_PAGE_WRITER
    return writePageImage(page, path);
#else
    return page.save(path);
#endif
}

// pages copies of page, each in one strip: 8-bit RGB, or RGBA when alpha.
void writeOneStripTiff(const QImage& page, const QString& path, int pages, bool alpha, uint16_t compression)
{
    const QImage pixels = page.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    TIFF* tif = TIFFOpen(path.toUtf8().constData(), "w");
    for (int n = 0; n < pages; ++n) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(pixels.width()));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(pixels.height()));
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, alpha ? 4 : 3);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(pixels.height()));
        for (int y = 0; y < pixels.height(); ++y)
            TIFFWriteScanline(tif, const_cast<uchar*>(pixels.constScanLine(y)), uint32_t(y), 0);
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
}

// The same pixels as an uncompressed RGBA multi-page TIFF, tiffcp's input.
void writeRawTiff(const QImage& page, const QString& path, int pages)
{
    writeOneStripTiff(page, path, pages, true, COMPRESSION_NONE);
}

// Each kind of page written by Qt's PNG writer (the anchor) and as a page
// file, alternately, `runs` times each; the page file must decode to the
// very pixels.
void benchPageWrite(QTextStream& out, const QTemporaryDir& dir, const std::vector<PageKind>& kinds, int runs)
{
    out << QString("%1 %2 %3 %4 %5 %6 %7 %8\n")
               .arg("page kind", -14).arg("Qt ms min/med", 15).arg("ours ms min/med", 16)
               .arg("time ratio med (min)", 21).arg("Qt bytes", 10).arg("our bytes", 10).arg("size ratio", 10)
               .arg("what");
    for (const PageKind& kind : kinds) {
        const QImage page = kind.make();
        const QString qtPath = dir.filePath(kind.name + "-qt.png");
        std::vector<double> qt, ours;
        QString ourPath;
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer t;
            t.start();
            page.save(qtPath);
            qt.push_back(t.nsecsElapsed() / 1e6);
            if (!ourPath.isEmpty())
                QFile::remove(ourPath);
            ourPath = dir.filePath(QString("%1-%2.png").arg(kind.name).arg(i));
            t.start();
            const bool written = writePage(page, ourPath);
            ours.push_back(t.nsecsElapsed() / 1e6);
            if (!written)
                std::fprintf(stderr, "%s: page file not written\n", qPrintable(kind.name));
        }
        std::sort(qt.begin(), qt.end());
        std::sort(ours.begin(), ours.end());
        const QImage decoded(ourPath);
        if (decoded.convertToFormat(QImage::Format_ARGB32) != page.convertToFormat(QImage::Format_ARGB32))
            std::fprintf(stderr, "%s: page file does not decode to the page\n", qPrintable(kind.name));
        const qint64 qtSize = QFileInfo(qtPath).size();
        const qint64 ourSize = QFileInfo(ourPath).size();
        const double qtMed = qt[qt.size() / 2], ourMed = ours[ours.size() / 2];
        out << QString("%1 %2 %3 %4 %5 %6 %7   %8\n")
                   .arg(kind.name, -14)
                   .arg(QString("%1/%2").arg(qt.front(), 0, 'f', 0).arg(qtMed, 0, 'f', 0), 15)
                   .arg(QString("%1/%2").arg(ours.front(), 0, 'f', 1).arg(ourMed, 0, 'f', 1), 16)
                   .arg(QString("%1 (%2)").arg(ourMed / qtMed, 0, 'f', 3).arg(ours.front() / qt.front(), 0, 'f', 3), 21)
                   .arg(qtSize, 10).arg(ourSize, 10).arg(double(ourSize) / qtSize, 10, 'f', 3)
                   .arg(kind.what);
        out.flush();
        QFile::remove(ourPath);
    }
}


// Times the import of each TIFF file (pages read and reduced, no list) beside
// tiff2rgba on the same file, and prints each page's size and pixel digest.
void benchTiffImport(QTextStream& out, const QStringList& files, const QString& scratch, int runs)
{
    for (const QString& path : files) {
        QStringList pages;
        const Stats ours = timeRuns([&] {
            pages.clear();
            readTiffPages(path, [&](const QImage& page) {
                QCryptographicHash hash(QCryptographicHash::Md5);
                for (int y = 0; y < page.height(); ++y)
                    hash.addData(reinterpret_cast<const char*>(page.constScanLine(y)), page.width() * 4);
                pages << QString("%1x%2 %3").arg(page.width()).arg(page.height())
                                             .arg(QString::fromLatin1(hash.result().toHex().left(12)));
            });
        }, runs);
        const Stats tool = timeRuns([&] {
            runShell(QString("tiff2rgba -c none '%1' '%2'").arg(path, scratch));
        }, runs);
        out << QFileInfo(path).fileName() << ": pages " << pages.join(QStringLiteral(", ")) << "\n";
        out << QString("  readTiffPages min %1 ms, median %2 ms | tiff2rgba (anchor, whole process) min %3 ms, "
                       "median %4 ms | ratio %5 (median/median), %6 (min/min)\n")
                   .arg(ours.min, 0, 'f', 0).arg(ours.median, 0, 'f', 0).arg(tool.min, 0, 'f', 0)
                   .arg(tool.median, 0, 'f', 0).arg(ours.median / tool.median, 0, 'f', 2)
                   .arg(ours.min / tool.min, 0, 'f', 2);
        out.flush();
        QFile::remove(scratch);
    }
}

void report(QTextStream& out, const char* what, double ours, const char* tool, double theirs)
{
    if (theirs > 0)
        out << QString("%1 %2 ms | %3 %4 ms | ratio %5\n")
                   .arg(what, -42).arg(ours, 8, 'f', 1).arg(tool, -34).arg(theirs, 8, 'f', 1).arg(ours / theirs, 0, 'f', 2);
    else
        out << QString("%1 %2 ms\n").arg(what, -42).arg(ours, 8, 'f', 1);
    out.flush();
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The main window's settings and page folder go to a private home.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath(".config").toLocal8Bit());
    QDir(home.path()).mkdir(QStringLiteral("Documents"));
    qunsetenv("QV_TWAIN_SCRIPT");
    QApplication app(argc, argv);
    QTextStream out(stdout);
    QTemporaryDir dir;
    const auto file = [&](const QString& name) { return dir.filePath(name); };

    const QStringList args = app.arguments().mid(1);
    if (!args.isEmpty() && args.first() == QLatin1String("--tiff-import")) {
        const int at = args.indexOf(QStringLiteral("--runs"));
        const int runs = at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : Runs;
        QStringList files = args.mid(1, at >= 0 ? at - 1 : -1);
        if (files.isEmpty()) {
            out << "Preparing a noisy A4 page at 600 dpi in one strip...\n";
            out.flush();
            QImage page = drawPage().scaled(PageWidth * 2, PageHeight * 2, Qt::IgnoreAspectRatio,
                                            Qt::SmoothTransformation);
            addNoise(page, 42);
            files << file("a4-600dpi-onestrip.tif");
            // The noisy page at 600 dpi as one RGB strip, LZW-compressed.
            writeOneStripTiff(page, files.first(), 1, false, COMPRESSION_LZW);
        }
        out << "-- TIFF import, " << runs << " runs each\n";
        benchTiffImport(out, files, file("tiff2rgba.tif"), runs);
        return 0;
    }
    if (!args.isEmpty()) {
        const int at = args.indexOf(QStringLiteral("--runs"));
        const int runs = at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : Runs;
        const QStringList names = args.size() > 1 && !args.at(1).startsWith(QLatin1String("--"))
            ? args.at(1).split(QLatin1Char(','))
            : QStringList();
        std::vector<PageKind> kinds;
        for (const PageKind& kind : pageKinds()) {
            if (names.isEmpty() || names.contains(kind.name))
                kinds.push_back(kind);
        }
        if (args.first() != QLatin1String("--page-write") || runs < 1 || kinds.empty()) {
            QStringList known;
            for (const PageKind& kind : pageKinds())
                known << kind.name;
            std::fprintf(stderr, "usage: bench_documents [--page-write [KIND,...] [--runs N]]\nkinds: %s\n",
                         qPrintable(known.join(QLatin1Char(','))));
            return 2;
        }
        out << "-- Page file of one page, " << runs << " runs each\n";
        benchPageWrite(out, dir, kinds, runs);
        return 0;
    }

    out << "Preparing a " << PageWidth << " x " << PageHeight << " colour page...\n";
    out.flush();
    const QImage page = makePage();
    page.save(file("page.png"), "PNG");
    page.convertToFormat(QImage::Format_RGB888).save(file("page.ppm"), "PPM");
    writeRawTiff(page, file("raw10.tif"), Pages);

    out << "\n-- Page file of one page\n";
    int serial = 0;
    const auto freshPath = [&] { return file(QString("scan%1.png").arg(++serial)); };
    benchPageWrite(out, dir, pageKinds(), Runs);

    out << "\n-- A page just scanned: the main window\'s page slot (thumbnail, \"getImageById\" event)\n";
    {
        MainWindow window({0});
        // The first page of a scan also loads the editor; the figure is for the pages after it.
        const QString first = freshPath();
        writePage(page, first);
        QMetaObject::invokeMethod(&window, "scanPageAvailable", Q_ARG(QString, first));
        std::vector<double> times;
        for (int i = 0; i < Runs; ++i) {
            const QString path = freshPath();
            writePage(page, path); // the scanner's part, not timed
            QElapsedTimer t;
            t.start();
            QMetaObject::invokeMethod(&window, "scanPageAvailable", Q_ARG(QString, path));
            times.push_back(t.nsecsElapsed() / 1e6);
        }
        std::sort(times.begin(), times.end());
        const Stats cj = timeRuns([&] {
            runShell(QString("cjpeg -quality 75 '%1' | base64 -w0 > '%2'").arg(file("page.ppm"), file("c.b64")));
        });
        out << QString("cjpeg -quality 75 | base64 (anchor, whole process) min %1 ms, median %2 ms\n")
                   .arg(cj.min, 0, 'f', 0).arg(cj.median, 0, 'f', 0);
        out << QString("page slot, event built     min %1 ms, median %2 ms | ratio %3 (median/median), %4 (min/min)\n")
                   .arg(times.front(), 0, 'f', 0).arg(times[times.size() / 2], 0, 'f', 0)
                   .arg(times[times.size() / 2] / cj.median, 0, 'f', 2).arg(times.front() / cj.min, 0, 'f', 2);
        out.flush();
    }

    out << "\n-- \"allImages\" (getallimage) of 50 page files\n";
    {
        ThumbnailListWidget fifty;
        for (int i = 0; i < 50; ++i) {
            const QString path = freshPath();
            writePage(page, path);
            fifty.addImage(path);
        }
        UIOperationProxy proxy(nullptr, nullptr);
        proxy.setThumbnailList(&fifty);
        int images = 0;
        const Stats all = timeRuns([&] {
            images = proxy.getUIState(QStringLiteral("allImages"), QJsonObject())
                         .value(QStringLiteral("images")).toArray().size();
        }, 3);
        const Stats cj = timeRuns([&] {
            runShell(QString("cjpeg -quality 75 '%1' | base64 -w0 > '%2'").arg(file("page.ppm"), file("c.b64")));
        });
        out << QString("allImages, %1 pages          min %2 ms, median %3 ms | / anchor cjpeg|base64 (median %4 ms): %5\n")
                   .arg(images).arg(all.min, 0, 'f', 0).arg(all.median, 0, 'f', 0).arg(cj.median, 0, 'f', 0)
                   .arg(all.median / cj.median, 0, 'f', 1);
        out.flush();
        for (int i = 0; i < 50; ++i)
            QFile::remove(fifty.filePathAt(i));
    }

    ThumbnailListWidget list;
    ThumbnailListWidget ppmList;
    for (int i = 0; i < Pages; ++i) {
        list.addImage(file("page.png"));
        ppmList.addImage(file("page.ppm"));
    }

    out << "\n-- JPEG value of one page\n";
    QString b64;
    const double oursPng = medianMs([&] { b64 = list.imageFileToBase64(file("page.png")); });
    const double oursPpm = medianMs([&] { b64 = list.imageFileToBase64(file("page.ppm")); });
    const double cjpeg = medianMs([&] {
        runShell(QString("cjpeg -quality 75 '%1' | base64 -w0 > '%2'").arg(file("page.ppm"), file("c.b64")));
    });
    report(out, "imageFileToBase64 (PNG page file)", oursPng, "cjpeg -quality 75 + base64 (PPM)", cjpeg);
    report(out, "imageFileToBase64 (same PPM)", oursPpm, "cjpeg -quality 75 + base64 (PPM)", cjpeg);
    const double decodePng = medianMs([&] { QImageReader(file("page.png")).read(); });
    const QImage decoded(file("page.png"));
    const double encodeJpeg = medianMs([&] {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        decoded.save(&buffer, "JPEG", -1);
    });
    const double decodePpm = medianMs([&] { QImageReader(file("page.ppm")).read(); });
    report(out, "  of which PNG decode", decodePng, "", 0);
    report(out, "  of which PPM decode", decodePpm, "", 0);
    report(out, "  of which JPEG encode", encodeJpeg, "", 0);
    out << "  base64 length " << b64.size() << "\n";

    out << "\n-- Multi-page TIFF, " << Pages << " pages\n";
    const int tiffRuns = 3;
    const double tiffPng = medianMs([&] { list.saveAllToTiff(file("ours.tif")); }, tiffRuns);
    const double tiffPpm = medianMs([&] { ppmList.saveAllToTiff(file("ours.tif")); }, tiffRuns);
    const double tiffcp = medianMs([&] {
        runShell(QString("tiffcp -c lzw -r 1 '%1' '%2'").arg(file("raw10.tif"), file("tiffcp.tif")));
    }, tiffRuns);
    report(out, "saveAllToTiff (PNG page files)", tiffPng, "tiffcp -c lzw -r 1 (raw RGBA TIFF)", tiffcp);
    report(out, "saveAllToTiff (PPM files)", tiffPpm, "tiffcp -c lzw -r 1 (raw RGBA TIFF)", tiffcp);
    out << "  sizes: ours " << QFileInfo(file("ours.tif")).size() / 1024 << " KiB, tiffcp "
        << QFileInfo(file("tiffcp.tif")).size() / 1024 << " KiB\n";

    out << "\n-- PDF, " << Pages << " pages\n";
    const double pdf = medianMs([&] { list.exportToPdf(file("ours.pdf")); }, tiffRuns);
    report(out, "exportToPdf (PNG page files)", pdf, "", 0);
    out << "  size " << QFileInfo(file("ours.pdf")).size() / 1024 << " KiB\n";

    out << "\n-- PDF import, " << Pages << " pages of that PDF\n";
    ThumbnailListWidget importList;
    const double load = medianMs([&] {
        importList.clear();
        importList.loadPdf(file("ours.pdf"));
    }, tiffRuns);
    const double mutoolNone = medianMs([&] { runShell(QString("mutool draw -q -r 72 '%1'").arg(file("ours.pdf"))); },
                                       tiffRuns);
    const double mutoolPpm = medianMs([&] {
        runShell(QString("mutool draw -q -r 72 -o '%1' '%2'").arg(file("m%d.ppm"), file("ours.pdf")));
    }, tiffRuns);
    report(out, "loadPdf (incl. thumbnails)", load, "mutool draw -r 72 (no output)", mutoolNone);
    report(out, "loadPdf (incl. thumbnails)", load, "mutool draw -r 72 -o %d.ppm", mutoolPpm);
    out << "  entries " << importList.count() << "\n";
    QImage scaledProbe;
    const QImage rendered(595, 842, QImage::Format_RGB888);
    const double thumbs = medianMs([&] {
        for (int i = 0; i < Pages; ++i)
            scaledProbe = rendered.scaled(120, 140, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    });
    report(out, "  of which thumbnails", thumbs, "", 0);
    return 0;
}
