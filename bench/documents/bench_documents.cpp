// Times the document operations of the image list on noisy A4 colour pages
// at 300 dpi (sensor noise sigma 2 grey levels, so they compress like real
// scans) beside independent tools working on the same pixels:
//   page file write          vs  QImage::save (Qt's PNG writer)
//   page just scanned: thumbnail + "getImageById" JPEG value
//                            vs  cjpeg -quality 75 | base64
//   "allImages" of 50 pages (the "getallimage" answer)
//   imageFileToBase64        vs  cjpeg -quality 75 | base64
//   saveAllToTiff, 10 pages  vs  tiffcp -c lzw -r 1
//   exportToPdf, 10 pages
//   loadPdf, 10 pages        vs  mutool draw -r 72
// Each figure is the median of several runs; tool figures include process start.

#include "app/MainWindow.h"
#include "app/UIOperationProxy.h"
#if __has_include("core/PageImageFiles.h")
#include "core/PageImageFiles.h"
#endif
#include "documents/ThumbnailListWidget.h"

#include <QApplication>
#include <QBuffer>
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

// A scanned-looking colour page: tinted paper with sensor noise (sigma 2
// grey levels, independent per channel, like the stand-in scanner's pages),
// text lines, a photo-like gradient block and coloured rules.
QImage makePage()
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
    // Each sensor element has its own noise, so every channel of every pixel
    // gets an independent value (the sum of four uniforms is nearly normal).
    QRandomGenerator rng(42);
    const auto noisy = [&](int value) {
        const double u = rng.generateDouble() + rng.generateDouble() + rng.generateDouble() + rng.generateDouble() - 2.0;
        return qBound(0, value + int(std::lround(u * 2.0 * std::sqrt(3.0))), 255);
    };
    for (int y = 0; y < PageHeight; ++y) {
        auto* row = reinterpret_cast<QRgb*>(page.scanLine(y));
        for (int x = 0; x < PageWidth; ++x) {
            const QRgb c = row[x];
            row[x] = qRgb(noisy(qRed(c)), noisy(qGreen(c)), noisy(qBlue(c)));
        }
    }
    return page;
}

// What the scanner does with each page: write its page file (also built
// against the code before the fast page writer, for the "before" figures).
bool writePage(const QImage& page, const QString& path)
{
#if __has_include("core/PageImageFiles.h")
    return writePageImage(page, path);
#else
    return page.save(path);
#endif
}

// The same pixels as an uncompressed RGBA multi-page TIFF, tiffcp's input.
void writeRawTiff(const QImage& page, const QString& path, int pages)
{
    const QImage rgba = page.convertToFormat(QImage::Format_RGBA8888);
    TIFF* tif = TIFFOpen(path.toUtf8().constData(), "w");
    for (int n = 0; n < pages; ++n) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(rgba.width()));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(rgba.height()));
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(rgba.height()));
        for (int y = 0; y < rgba.height(); ++y)
            TIFFWriteScanline(tif, const_cast<uchar*>(rgba.constScanLine(y)), uint32_t(y), 0);
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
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

    out << "Preparing a " << PageWidth << " x " << PageHeight << " colour page...\n";
    out.flush();
    const QImage page = makePage();
    page.save(file("page.png"), "PNG");
    page.convertToFormat(QImage::Format_RGB888).save(file("page.ppm"), "PPM");
    writeRawTiff(page, file("raw10.tif"), Pages);

    out << "\n-- Page file of one page\n";
    int serial = 0;
    const auto freshPath = [&] { return file(QString("scan%1.png").arg(++serial)); };
    const Stats qtSave = timeRuns([&] { page.save(file("qt.png")); });
    const Stats ours = timeRuns([&] { writePage(page, freshPath()); });
    const qint64 qtSize = QFileInfo(file("qt.png")).size();
    const qint64 ourSize = QFileInfo(file(QString("scan%1.png").arg(serial))).size();
    out << QString("QImage::save (anchor)      min %1 ms, median %2 ms, %3 bytes\n")
               .arg(qtSave.min, 0, 'f', 0).arg(qtSave.median, 0, 'f', 0).arg(qtSize);
    out << QString("page file write            min %1 ms, median %2 ms, %3 bytes | time ratio %4 (median), size ratio %5\n")
               .arg(ours.min, 0, 'f', 0).arg(ours.median, 0, 'f', 0).arg(ourSize)
               .arg(ours.median / qtSave.median, 0, 'f', 3).arg(double(ourSize) / qtSize, 0, 'f', 3);
    out.flush();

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
