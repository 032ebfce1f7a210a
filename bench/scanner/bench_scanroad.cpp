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
#include <QTcpSocket>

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
    RawPage page;
    QStringList received;
    QStringList types; // "cmd_type" of each message, read once on arrival
    QElapsedTimer clock;
    page.onMessage = [&](const QString& m) {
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
    const auto exchange = [&](const QJsonObject& request, const QString& replyType, int timeoutMs) {
        received.clear();
        types.clear();
        clock.start();
        page.send(QJsonDocument(request).toJson(QJsonDocument::Compact));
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
