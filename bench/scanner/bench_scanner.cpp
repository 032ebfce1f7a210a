// A 10-page feeder scan at 300 dpi in colour from the stand-in manager, pages
// with sensor-like noise (sigma 2 grey levels) so that they compress like real
// scans: pages per second and where the time goes (transfer, DIB to image, page
// file).
//
//   bench_scanner [runs]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>

#include "scanner/ScannerTwain.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // toInt gives 0 for a non-number, which qMax raises to 1.
    const int runs = argc > 1 ? qMax(1, QString(argv[1]).toInt()) : 3;
    const int pagesPerScan = 10;

    // Pages after the first go to the data folder under the home folder.
    QTemporaryDir home;
    // HOME and the config folder point into the temporary folder, so the page files and settings
    // go there and are removed with it.
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());
    qunsetenv("QV_TWAIN_LOG");
    QFile script(home.filePath("script.json"));
    if (!script.open(QIODevice::WriteOnly))
        return 1;
    // With 10 pages this writes {"sources": [{"name": "Virtual Scanner", "noise": 2,
    // "feederPages": 10}]}.
    script.write(QByteArray(R"({"sources": [{"name": "Virtual Scanner", "noise": 2, "feederPages": )")
                 + QByteArray::number(pagesPerScan) + "}]}");
    script.close();
    qputenv("QV_TWAIN_SCRIPT", script.fileName().toLocal8Bit());

    // Keep the scanner's diagnostics out of the figures.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});

    ScannerTwain scanner;
    QString failure;
    int pages = 0;
    qint64 pageBytes = 0;
    // The message is kept and checked after each scan; it is never cleared, so any failure ends
    // the bench.
    QObject::connect(&scanner, &Scanner::scanFailed, [&](const QString& m) { failure = m; });
    QObject::connect(&scanner, &Scanner::pageAvailable, [&](const QString& path) {
        ++pages;
        pageBytes += QFileInfo(path).size();
        // The size is read before the file is removed.
        QFile::remove(path); // the disk holds one page at a time
    });
    scanner.init();
    // State 3 after init is the condition to go on; anything else ends the bench with status 1.
    if (scanner.twainState() != 3) {
        std::fprintf(stderr, "the stand-in manager did not start\n");
        return 1;
    }

    ScanParams params;
    params.deviceName = "Virtual Scanner";
    params.dpi = 300;
    params.colorMode = 1;
    params.bitDepth = 8;
    params.feedMode = 3;

    QTextStream out(stdout);
    out << "10-page feeder scan, noisy 300 dpi colour (2480 x 3508 px, 24-bit DIB -> PNG), " << runs << " runs\n";
    double bestPagesPerSecond = 0;
    for (int run = 1; run <= runs; ++run) {
        // Set again before each run, so each scan starts from the same first-page path.
        params.filePath = QDir(home.path()).filePath("first.png");
        pages = 0;
        pageBytes = 0;
        QElapsedTimer timer;
        timer.start();
        // The check after this call relies on all pages having been signalled by the time scan
        // returns.
        scanner.scan(params);
        const double totalMs = timer.nsecsElapsed() / 1e6;
        if (!failure.isEmpty() || pages != pagesPerScan) {
            std::fprintf(stderr, "scan failed: %s (%d pages)\n", qPrintable(failure), pages);
            return 1;
        }
        const ScannerTwain::Timings t = scanner.lastScanTimings();
        const double transferMs = t.transferNs / 1e6;
        const double conversionMs = t.conversionNs / 1e6;
        const double writeMs = t.writeNs / 1e6;
        // Whatever the three measured parts do not cover, e.g. 4000 minus 1500, 1200 and 800
        // leaves 500 ms.
        const double otherMs = totalMs - transferMs - conversionMs - writeMs;
        // For example 10 pages in 4000 ms give 2.5 pages per second.
        const double pps = pages / (totalMs / 1000.0);
        bestPagesPerSecond = qMax(bestPagesPerSecond, pps);
        out << QString("run %1: %2 ms, %3 pages/s | per page: transfer %4 ms (%5%), DIB to image %6 ms (%7%), "
                       "page file %8 ms (%9%), rest %10 ms, file %11 MB\n")
                   .arg(run)
                   .arg(totalMs, 0, 'f', 0)
                   .arg(pps, 0, 'f', 2)
                   .arg(transferMs / pages, 0, 'f', 1)
                   .arg(100 * transferMs / totalMs, 0, 'f', 0)
                   .arg(conversionMs / pages, 0, 'f', 1)
                   .arg(100 * conversionMs / totalMs, 0, 'f', 0)
                   .arg(writeMs / pages, 0, 'f', 1)
                   .arg(100 * writeMs / totalMs, 0, 'f', 0)
                   .arg(otherMs / pages, 0, 'f', 1)
                   .arg(pageBytes / pages / 1e6, 0, 'f', 2);
        out.flush();
    }
    out << QString("best: %1 pages/s\n").arg(bestPagesPerSecond, 0, 'f', 2);
    scanner.deinit();
    return 0;
}
