// The scan road through the real program: the quorvane executable with the
// stand-in manager delivering noisy A4 colour pages (300 dpi, sigma 2 grey
// levels), driven by a WebSocket page. Each run is one 10-page feeder scan;
// pages per second are counted from the "startscan" request to its
// "scanComplete" reply, with one "getImageById" event per page. After the scans, "getallimage" over all pages in
// the list (runs x 10; 5 runs give 50 pages).
//
// Anchor, measured in the same run: `cjpeg -quality 75 | base64` of one page's
// pixels as a whole process.
//
// The program listens on its fixed ports and holds a machine-wide instance
// guard, so the bench re-runs itself in a private network and IPC namespace
// (root, `unshare -n -i`).
//
//   bench_scanroad [runs, default 5]

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtWebSockets/QWebSocket>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kPagesPerScan = 10;

struct Stats {
    double min = 0;
    double median = 0;
};

Stats stats(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? Stats{} : Stats{v.front(), v[v.size() / 2]};
}

// Runs the event loop, sleeping between events, until `done` holds or
// `timeoutMs` passes.
bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    QTimer tick;
    tick.start(20);
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

int runOutside(int argc, char** argv)
{
    QStringList args{QStringLiteral("-n"), QStringLiteral("-i"), QCoreApplication::applicationFilePath()};
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    QProcess inner;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QV_BENCH_INSIDE"), QStringLiteral("1"));
    inner.setProcessEnvironment(env);
    inner.setProcessChannelMode(QProcess::ForwardedChannels);
    inner.start(QStringLiteral("unshare"), args);
    inner.waitForFinished(-1);
    return inner.exitStatus() == QProcess::NormalExit ? inner.exitCode() : 1;
}

double anchorMs(const QString& ppm, const QString& out)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start(QStringLiteral("sh"),
            {QStringLiteral("-c"), QStringLiteral("cjpeg -quality 75 '%1' | base64 -w0 > '%2'").arg(ppm, out)});
    p.waitForFinished(-1);
    return t.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("QV_BENCH_INSIDE"))
        return runOutside(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;

    QProcess::execute(QStringLiteral("ip"), {"link", "set", "lo", "up"});
    QTemporaryDir home;
    QDir(home.path()).mkdir(QStringLiteral("Documents"));
    QFile script(home.filePath("script.json"));
    if (!script.open(QIODevice::WriteOnly))
        return 1;
    script.write(QByteArray(R"({"sources": [{"name": "Virtual Scanner", "noise": 2, "feederPages": )")
                 + QByteArray::number(kPagesPerScan) + "}]}");
    script.close();

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(".config"));
    env.insert(QStringLiteral("QV_TWAIN_SCRIPT"), script.fileName());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("QV_TWAIN_LOG"));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.setStandardOutputFile(QProcess::nullDevice());
    program.start(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("quorvane")), QStringList());
    if (!program.waitForStarted(10000)) {
        std::fprintf(stderr, "quorvane did not start\n");
        return 1;
    }

    const auto type = [](const QString& m) {
        return QJsonDocument::fromJson(m.toUtf8()).object().value(QStringLiteral("cmd_type")).toString();
    };
    QWebSocket page;
    QStringList received;
    QStringList types; // "cmd_type" of each message, read once on arrival
    QElapsedTimer clock;
    QObject::connect(&page, &QWebSocket::textMessageReceived, [&](const QString& m) {
        received << m;
        types << type(m);
    });
    const bool connected = waitFor([&] {
        if (page.state() == QAbstractSocket::UnconnectedState)
            page.open(QUrl(QStringLiteral("ws://127.0.0.1:1001")));
        return page.state() == QAbstractSocket::ConnectedState;
    }, 20000);
    if (!connected) {
        std::fprintf(stderr, "cannot reach quorvane on port 1001\n");
        program.kill();
        return 1;
    }

    // Sends a request and waits for the reply of `replyType`; returns the time in ms, or -1.
    const auto exchange = [&](const QJsonObject& request, const QString& replyType, int timeoutMs) {
        received.clear();
        types.clear();
        clock.start();
        page.sendTextMessage(QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)));
        const bool ok = waitFor([&] { return types.contains(replyType); }, timeoutMs);
        return ok ? clock.nsecsElapsed() / 1e6 : -1.0;
    };

    // The same pixels as the stand-in's first noisy page, for the anchor.
    exchange(QJsonObject{{"cmd_type", "clearall"}}, "clearAll", 10000);
    const QJsonObject scan{{"cmd_type", "startscan"},
                           {"config", QJsonObject{{"dpi_x", 300}, {"colorMode", "RGB"}, {"autoFeedEnable", true}}}};

    std::printf("Real program, %d runs of a %d-page feeder scan, noisy A4 colour 300 dpi\n", runs, kPagesPerScan);
    std::vector<double> pagesPerSecond, anchors;
    for (int run = 1; run <= runs; ++run) {
        const double ms = exchange(scan, QStringLiteral("scanComplete"), 600000);
        int pages = 0;
        for (const QString& t : types)
            pages += t == QLatin1String("getImageById") ? 1 : 0;
        if (ms < 0 || pages != kPagesPerScan) {
            std::fprintf(stderr, "run %d: scan did not complete (%d pages)\n", run, pages);
            program.kill();
            return 1;
        }
        pagesPerSecond.push_back(pages / (ms / 1000));
        std::printf("run %d: %.0f ms, %.2f pages/s\n", run, ms, pagesPerSecond.back());
        std::fflush(stdout);
    }

    // Anchor: the pixels of a page file, through cjpeg.
    const QDir data(home.filePath(QStringLiteral("Documents/.scandata")));
    const QStringList files = data.entryList({QStringLiteral("*.png")}, QDir::Files);
    const QImage pixels(files.isEmpty() ? QString() : data.filePath(files.first()));
    if (pixels.isNull()) {
        std::fprintf(stderr, "no page file in %s\n", qPrintable(data.path()));
        program.kill();
        return 1;
    }
    const QString ppm = home.filePath("page.ppm");
    pixels.convertToFormat(QImage::Format_RGB888).save(ppm, "PPM");
    for (int i = 0; i < 5; ++i)
        anchors.push_back(anchorMs(ppm, home.filePath("anchor.b64")));
    const Stats anchor = stats(anchors);
    const Stats pps = stats(pagesPerSecond);
    std::printf("scan road: pages/s min %.2f, median %.2f\n", pps.min, pps.median);
    std::printf("anchor cjpeg -quality 75 | base64 (one page, whole process): min %.0f ms, median %.0f ms\n",
                anchor.min, anchor.median);

    std::vector<double> all;
    for (int i = 0; i < 3; ++i) {
        const double ms = exchange(QJsonObject{{"cmd_type", "getallimage"}}, QStringLiteral("getAllImage"), 600000);
        if (ms < 0) {
            std::fprintf(stderr, "getallimage did not answer\n");
            break;
        }
        all.push_back(ms);
        const QJsonObject reply = QJsonDocument::fromJson(received.last().toUtf8()).object();
        std::printf("getallimage of %d pages: %.0f ms (%lld MB of reply)\n",
                    reply.value(QStringLiteral("images")).toArray().size(), ms,
                    qint64(received.last().size()) / 1000000);
        std::fflush(stdout);
    }
    const Stats allStats = stats(all);
    std::printf("getallimage: min %.0f ms, median %.0f ms; / anchor: %.1f\n", allStats.min, allStats.median,
                allStats.median / anchor.median);

    page.close();
    program.terminate();
    if (!program.waitForFinished(5000))
        program.kill();
    return 0;
}
