// The scan road through the real program: the quorvane executable with the
// stand-in manager delivering noisy A4 colour pages (300 dpi, sigma 2 grey
// levels), driven by a WebSocket page. Each run is one 10-page feeder scan;
// pages per second are counted from the "startscan" request to its
// "scanComplete" reply, with one "getImageById" event per page. After the scans, "getallimage" over all pages in
// the list (runs x 10; 5 runs give 50 pages).
//
// Also measured, per run: the lag from each page file (its modification time)
// to the arrival of its event at the page (median and max); then, in as many
// further scans, the time a second page needs to connect (handshake) and to
// get its first reply while the scan runs (from 0 to 300 ms after the first
// page event, spread over the runs); last, the program's CPU use
// (whole process, /proc) over 10 s while a silent source keeps a scan waiting.
//
// Anchor, measured in the same run: `cjpeg -quality 75 | base64` of one page's
// pixels as a whole process.
//
// The program listens on its fixed ports and holds a machine-wide instance
// guard, so the bench re-runs itself in a private network and IPC namespace
// (root, `unshare -n -i`).
//
//   bench_scanroad [runs, default 5] [quorvane executable, default the one
//                  next to the bench; its own stand-in manager is used]

#include <QCoreApplication>
#include <QDir>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QTcpSocket>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <csignal>
#include <ctime>
#include <unistd.h>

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

// A bare WebSocket page over TCP. Qt's own client gives up on a message
// whose frames pause for more than 5 s, which the program before the fast page
// files did while it wrote a page; a browser waits, and so does this page.
class RawPage : public QObject
{
public:
    std::function<void(const QString&)> onMessage;

    bool open(quint16 port)
    {
        m_socket.abort();
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (!m_socket.waitForConnected(1000))
            return false;
        m_socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        QByteArray head;
        while (!head.contains("\r\n\r\n") && m_socket.waitForReadyRead(5000))
            head += m_socket.readAll();
        if (!head.startsWith("HTTP/1.1 101"))
            return false;
        m_buffer = head.mid(head.indexOf("\r\n\r\n") + 4);
        connect(&m_socket, &QTcpSocket::readyRead, this, [this] {
            m_buffer += m_socket.readAll();
            parse();
        });
        parse();
        return true;
    }

    void send(const QByteArray& text)
    {
        QByteArray frame;
        frame.append(char(0x81)); // final text frame
        if (text.size() < 126) {
            frame.append(char(0x80 | text.size()));
        } else if (text.size() < 65536) {
            frame.append(char(0x80 | 126)).append(char(text.size() >> 8)).append(char(text.size() & 0xff));
        } else {
            frame.append(char(0x80 | 127));
            for (int shift = 56; shift >= 0; shift -= 8)
                frame.append(char((quint64(text.size()) >> shift) & 0xff));
        }
        frame.append(QByteArray(4, '\0')); // a zero mask leaves the payload as it is
        frame.append(text);
        m_socket.write(frame);
        // Out at once, as a browser sends it, not after this side's next turn.
        m_socket.flush();
    }

    bool connected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    void close() { m_socket.close(); }

private:
    void parse()
    {
        for (;;) {
            if (m_buffer.size() < 2)
                return;
            const auto b0 = uchar(m_buffer[0]);
            const auto b1 = uchar(m_buffer[1]);
            int at = 2;
            quint64 length = b1 & 0x7f;
            const int extra = length == 126 ? 2 : length == 127 ? 8 : 0;
            if (m_buffer.size() < at + extra)
                return;
            if (extra) {
                length = 0;
                for (int i = 0; i < extra; ++i)
                    length = (length << 8) | uchar(m_buffer[at + i]);
                at += extra;
            }
            if (quint64(m_buffer.size()) < at + length)
                return;
            const QByteArray payload = m_buffer.mid(at, int(length));
            m_buffer.remove(0, at + int(length));
            const int opcode = b0 & 0x0f;
            if (opcode == 0 || opcode == 1)
                m_message += payload;
            if ((opcode == 0 || opcode == 1) && (b0 & 0x80)) {
                if (onMessage)
                    onMessage(QString::fromUtf8(m_message));
                m_message.clear();
            }
        }
    }

    QTcpSocket m_socket;
    QByteArray m_buffer;
    QByteArray m_message;
};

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

// Wall-clock time in ms, comparable with file modification times.
double wallMs()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

double modifiedMs(const QString& path)
{
    return QFileInfo(path).lastModified().toMSecsSinceEpoch();
}

// CPU time of the whole process (all threads), in seconds.
double processCpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name, which is in parentheses: utime is the
    // 12th of them, stime the 13th.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return (fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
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

// One run of the program in the bench's home, with the stand-in's script.
bool startProgram(QProcess& program, const QString& executable, const QTemporaryDir& home, const QString& script)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(".config"));
    env.insert(QStringLiteral("QV_TWAIN_SCRIPT"), script);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("QV_TWAIN_LOG"));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.setStandardOutputFile(QProcess::nullDevice());
    program.start(executable, QStringList());
    if (!program.waitForStarted(10000)) {
        std::fprintf(stderr, "quorvane did not start\n");
        return false;
    }
    return true;
}

bool writeScript(const QString& path, const QByteArray& source)
{
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    script.write(R"({"sources": [{"name": "Virtual Scanner", )" + source + "}]}");
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("QV_BENCH_INSIDE"))
        return runOutside(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const QString executable = argc > 2 ? QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath()
                                        : QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("quorvane"));

    QProcess::execute(QStringLiteral("ip"), {"link", "set", "lo", "up"});
    QTemporaryDir home;
    QDir(home.path()).mkdir(QStringLiteral("Documents"));
    const QString scriptPath = home.filePath("script.json");
    if (!writeScript(scriptPath, R"("noise": 2, "feederPages": )" + QByteArray::number(kPagesPerScan)))
        return 1;

    QProcess program;
    if (!startProgram(program, executable, home, scriptPath))
        return 1;

    const auto type = [](const QString& m) {
        return QJsonDocument::fromJson(m.toUtf8()).object().value(QStringLiteral("cmd_type")).toString();
    };
    RawPage page;
    QStringList received;
    QStringList types; // "cmd_type" of each message, read once on arrival
    std::vector<double> arrivals; // wall-clock ms of each message's arrival
    QElapsedTimer clock;
    page.onMessage = [&](const QString& m) {
        arrivals.push_back(wallMs());
        received << m;
        types << type(m);
    };
    const bool connected = waitFor([&] { return page.open(1001); }, 20000);
    if (!connected) {
        std::fprintf(stderr, "cannot reach quorvane on port 1001\n");
        program.kill();
        return 1;
    }

    // Sends a request and waits for the reply of `replyType`; returns the time in ms, or -1.
    const auto exchange = [&](const QJsonObject& request, const QString& replyType, int timeoutMs,
                              const std::function<void()>& meanwhile = {}) {
        received.clear();
        types.clear();
        arrivals.clear();
        clock.start();
        page.send(QJsonDocument(request).toJson(QJsonDocument::Compact));
        if (meanwhile)
            meanwhile();
        const bool ok = waitFor([&] { return types.contains(replyType); }, timeoutMs);
        return ok ? clock.nsecsElapsed() / 1e6 : -1.0;
    };

    // The same pixels as the stand-in's first noisy page, for the anchor.
    exchange(QJsonObject{{"cmd_type", "clearall"}}, "clearAll", 10000);
    const QJsonObject scan{{"cmd_type", "startscan"},
                           {"config", QJsonObject{{"dpi_x", 300}, {"colorMode", "RGB"}, {"autoFeedEnable", true}}}};
    const QDir data(home.filePath(QStringLiteral("Documents/.scandata")));
    const auto pageFiles = [&data] {
        QStringList files;
        for (const QString& name : data.entryList({QStringLiteral("*.png")}, QDir::Files))
            files << data.filePath(name);
        return files;
    };
    const auto pageEvents = [&] {
        int pages = 0;
        for (const QString& t : types)
            pages += t == QLatin1String("getImageById") ? 1 : 0;
        return pages;
    };

    std::printf("%s\n", qPrintable(executable));
    std::printf("Real program, %d runs of a %d-page feeder scan, noisy A4 colour 300 dpi\n", runs, kPagesPerScan);
    std::vector<double> pagesPerSecond, anchors, lagMedians, lagMaxima;
    for (int run = 1; run <= runs; ++run) {
        const QStringList before = pageFiles();
        const double ms = exchange(scan, QStringLiteral("scanComplete"), 600000);
        const int pages = pageEvents();
        if (ms < 0 || pages != kPagesPerScan) {
            std::fprintf(stderr, "run %d: scan did not complete (%d pages)\n", run, pages);
            program.kill();
            return 1;
        }
        pagesPerSecond.push_back(pages / (ms / 1000));

        // The run's page files in the order they were written, against its
        // page events in the order they came.
        std::vector<double> written;
        for (const QString& file : pageFiles())
            if (!before.contains(file))
                written.push_back(modifiedMs(file));
        std::sort(written.begin(), written.end());
        std::vector<double> lags;
        for (int i = 0, event = 0; i < types.size() && event < int(written.size()); ++i)
            if (types.at(i) == QLatin1String("getImageById"))
                lags.push_back(arrivals.at(size_t(i)) - written.at(size_t(event++)));
        const Stats lag = stats(lags);
        const double maxLag = lags.empty() ? 0 : *std::max_element(lags.begin(), lags.end());
        lagMedians.push_back(lag.median);
        lagMaxima.push_back(maxLag);
        std::printf("run %d: %.0f ms, %.2f pages/s; lag page file -> event: median %.0f ms, max %.0f ms\n", run, ms,
                    pagesPerSecond.back(), lag.median, maxLag);
        std::fflush(stdout);
    }

    // A second page connects once the scan's first page event has come.
    std::vector<double> handshakes, firstReplies;
    for (int run = 1; run <= runs; ++run) {
        double handshakeMs = -1;
        double replyMs = -1;
        const double ms = exchange(scan, QStringLiteral("scanComplete"), 600000, [&] {
            if (!waitFor([&] { return pageEvents() > 0; }, 60000))
                return;
            // At a different moment of a page's time in each run.
            const int phaseMs = (run - 1) * 300 / runs;
            waitFor([] { return false; }, phaseMs);
            RawPage late;
            bool replied = false;
            late.onMessage = [&](const QString& m) { replied = replied || type(m) == QLatin1String("getImageCount"); };
            QElapsedTimer t;
            t.start();
            if (!late.open(1001))
                return;
            handshakeMs = t.nsecsElapsed() / 1e6;
            late.send(R"({"cmd_type":"getimagecount"})");
            if (waitFor([&] { return replied; }, 60000))
                replyMs = t.nsecsElapsed() / 1e6 - handshakeMs;
            late.close();
        });
        if (ms < 0 || handshakeMs < 0 || replyMs < 0) {
            std::fprintf(stderr, "connection run %d failed\n", run);
            program.kill();
            return 1;
        }
        handshakes.push_back(handshakeMs);
        firstReplies.push_back(handshakeMs + replyMs);
        std::printf("connection during a scan %d: handshake %.0f ms, first reply %.0f ms after it\n", run,
                    handshakeMs, replyMs);
        std::fflush(stdout);
    }

    // Anchor: the pixels of a page file, through cjpeg.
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
    const Stats lagMedian = stats(lagMedians);
    const Stats lagMax = stats(lagMaxima);
    std::printf("lag page file -> event, per run: median min %.0f ms, median %.0f ms; max min %.0f ms, median %.0f ms\n",
                lagMedian.min, lagMedian.median, lagMax.min, lagMax.median);
    const Stats handshake = stats(handshakes);
    const Stats firstReply = stats(firstReplies);
    std::printf("connection during a scan: handshake min %.0f ms, median %.0f ms; handshake + first reply min %.0f ms, "
                "median %.0f ms\n",
                handshake.min, handshake.median, firstReply.min, firstReply.median);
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
    program.waitForFinished(5000);

    // A source that never reports: the program waits with the scan open.
    // Killed afterwards, since a waiting scan may keep it from ending.
    constexpr int kIdleSeconds = 10;
    if (!writeScript(scriptPath, R"("silent": true)"))
        return 1;
    std::vector<double> cpuShares;
    for (int round = 1; round <= 3; ++round) {
        QProcess waiting;
        if (!startProgram(waiting, executable, home, scriptPath))
            return 1;
        RawPage idle;
        if (!waitFor([&] { return idle.open(1001); }, 20000)) {
            std::fprintf(stderr, "cannot reach quorvane on port 1001\n");
            waiting.kill();
            return 1;
        }
        idle.send(QJsonDocument(scan).toJson(QJsonDocument::Compact));
        waitFor([] { return false; }, 1000);
        const double cpuBefore = processCpuSeconds(waiting.processId());
        waitFor([] { return false; }, kIdleSeconds * 1000);
        const double cpuAfter = processCpuSeconds(waiting.processId());
        cpuShares.push_back(100 * (cpuAfter - cpuBefore) / kIdleSeconds);
        std::printf("silent source, round %d: %.1f %% of a core\n", round, cpuShares.back());
        std::fflush(stdout);
        idle.close();
        ::kill(pid_t(waiting.processId()), SIGKILL);
        waiting.waitForFinished(5000);
    }
    const Stats cpu = stats(cpuShares);
    std::printf("CPU while a silent source waits: min %.1f %%, median %.1f %% of a core\n", cpu.min, cpu.median);
    return 0;
}
