// Cost of the command service:
// (a) processMessage of a small request with a trivial state receiver, per call;
// (b) loopback round trips per second on one connection, beside a bare echo
//     server measured in the same run, both in this process;
// (c) the whole program: each given quorvane executable runs as its own
//     process, its main window and log pane connected, beside a bare
//     QtWebSockets echo server in another process. Per round: round trips per
//     second of both (alternating batches on one connection each), their
//     ratio, and the program's resident memory after 1,000 and after all
//     commands. The program listens on its fixed ports, so this case runs in a
//     private network and IPC namespace (it re-runs itself under unshare; root).
//     The program starts as it always does (hidden, or minimised where there
//     is no tray); with --shown a "focus" command first shows its window, so
//     that its log pane is seen and updated. On this virtual machine, a reply
//     that wakes a client on another CPU costs far more than the work behind
//     it, and left alone the scheduler keeps the echo process beside the
//     client more often than the program: --cpus C,S puts this client on CPU
//     C and both servers on CPU S (C = S: all on one CPU), so both sides pay
//     the same wake-ups and CPU per command shows the program's own cost.
//
// Usage: bench_service [round trips per side, default 40000] [calls, default 200000]
//        bench_service app [--rounds R] [--commands N] [--shown] [--cpus C,S]
//                          [quorvane executables...]
//        bench_service echo        (the echo process of (c); prints its port)

#include "service/ImageCommandHandler.h"
#include "service/WebSocketServerManager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtWebSockets/QWebSocket>
#include <QtWebSockets/QWebSocketServer>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

const QString kRequest = QStringLiteral(R"({"cmd_type":"getimagecount"})");

// The trivial state receiver: hands out one prepared answer.
void answerState(const QString&, QJsonObject& result)
{
    static const QJsonObject answer{{"count", 3}, {"currentSelected", 0}};
    result = answer;
}

void waitMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// One client connection that sends a request after each reply.
class Pinger
{
public:
    // Retries until `timeoutMs` has passed: a program just started needs a
    // moment before it listens.
    bool open(quint16 port, int timeoutMs = 5000)
    {
        QElapsedTimer waited;
        waited.start();
        do {
            QEventLoop loop;
            QObject::connect(&m_client, &QWebSocket::connected, &loop, &QEventLoop::quit);
            QObject::connect(&m_client, &QWebSocket::disconnected, &loop, &QEventLoop::quit);
            QTimer::singleShot(1000, &loop, &QEventLoop::quit);
            m_client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
            loop.exec();
            if (m_client.state() == QAbstractSocket::ConnectedState)
                return true;
            m_client.abort();
            waitMs(100);
        } while (waited.elapsed() < timeoutMs);
        return false;
    }

    // Seconds for `count` exchanges; negative when they stall.
    double run(int count, const QString& request = kRequest)
    {
        QEventLoop loop;
        int answered = 0;
        const QMetaObject::Connection reply = QObject::connect(
            &m_client, &QWebSocket::textMessageReceived, &loop, [&](const QString&) {
                if (++answered == count)
                    loop.quit();
                else
                    m_client.sendTextMessage(request);
            });
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        QElapsedTimer timer;
        timer.start();
        m_client.sendTextMessage(request);
        loop.exec();
        const double seconds = timer.nsecsElapsed() / 1e9;
        QObject::disconnect(reply);
        return answered == count ? seconds : -1;
    }

    // Round trips per second over `count` exchanges; 0 when they stall.
    double rate(int count)
    {
        const double seconds = run(count);
        return seconds > 0 ? count / seconds : 0;
    }

private:
    QWebSocket m_client;
};

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::Any, 0);
    return probe.serverPort();
}

double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double minimum(const QVector<double>& values)
{
    return *std::min_element(values.begin(), values.end());
}

// A bare QtWebSockets echo server: every text message goes back unchanged.
void serveEcho(QWebSocketServer& echo)
{
    QObject::connect(&echo, &QWebSocketServer::newConnection, &echo, [&echo] {
        while (QWebSocket* socket = echo.nextPendingConnection()) {
            QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                             [socket](const QString& text) { socket->sendTextMessage(text); });
            QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

// (a) processMessage per call. The client is not a connected one, so the
// reply is built and then dropped by the sending rule.
void benchProcessMessage(int calls)
{
    WebSocketServerManager manager;
    QSharedPointer<ImageCommandHandler> handler(new ImageCommandHandler);
    QObject::connect(handler.data(), &WebSocketProtocolHandler::uiStateRequired, &answerState);
    manager.registerHandler(QStringLiteral("getimagecount"), handler);
    for (int i = 0; i < calls / 10; ++i)
        manager.processMessage(nullptr, kRequest);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < calls; ++i)
        manager.processMessage(nullptr, kRequest);
    std::printf("(a) processMessage getimagecount: %.2f us per call (%d calls)\n",
                timer.nsecsElapsed() / 1e3 / calls, calls);
}

// (b) Round trips: our service against a bare echo server, alternating, in
// this process.
int benchInProcess(int count)
{
    WebSocketServerManager manager;
    QSharedPointer<ImageCommandHandler> handler(new ImageCommandHandler);
    QObject::connect(handler.data(), &WebSocketProtocolHandler::uiStateRequired, &answerState);
    manager.registerHandler(QStringLiteral("getimagecount"), handler);
    quint16 servicePort = 0;
    for (int attempt = 0; attempt < 20 && !servicePort; ++attempt) {
        const quint16 port = freePort();
        if (manager.startServer({port}))
            servicePort = port;
    }

    QWebSocketServer echo(QStringLiteral("echo"), QWebSocketServer::NonSecureMode);
    serveEcho(echo);
    if (!servicePort || !echo.listen(QHostAddress::Any, 0)) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }

    // Short alternating batches, so load from other processes hits both sides alike.
    Pinger service;
    Pinger bare;
    if (!service.open(servicePort) || !bare.open(echo.serverPort())) {
        std::fprintf(stderr, "cannot connect\n");
        return 1;
    }
    const int batch = 500;
    service.rate(batch);
    bare.rate(batch);
    QVector<double> ours, echoed, ratios;
    for (int done = 0; done < count; done += batch) {
        echoed << bare.rate(batch);
        ours << service.rate(batch);
        ratios << (echoed.last() > 0 ? ours.last() / echoed.last() : 0.0);
    }
    std::printf("(b) round trips/s, median of %d alternating batches of %d: "
                "service %.0f, bare echo %.0f, ratio %.2f (median of paired batches)\n",
                int(ours.size()), batch, median(ours), median(echoed), median(ratios));
    return 0;
}

// The echo process of (c): prints its port, serves until its input closes.
int runEchoProcess()
{
    QWebSocketServer echo(QStringLiteral("echo"), QWebSocketServer::NonSecureMode);
    serveEcho(echo);
    if (!echo.listen(QHostAddress::Any, 0))
        return 1;
    std::printf("%d\n", int(echo.serverPort()));
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&input] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    return QCoreApplication::exec();
}

// Re-runs this program in a private network and IPC namespace, where the
// program's fixed ports and its single-instance key are free. Returns only
// inside the namespace (true) or when that fails (false).
bool inPrivateNamespace(char** argv)
{
    if (qEnvironmentVariableIsSet("QV_BENCH_PRIVATE_NET"))
        return QProcess::execute(QStringLiteral("ip"), {"link", "set", "lo", "up"}) == 0;
    qputenv("QV_BENCH_PRIVATE_NET", "1");
    std::vector<char*> args{const_cast<char*>("unshare"), const_cast<char*>("-n"),
                            const_cast<char*>("-i"), const_cast<char*>("--")};
    for (char** arg = argv; *arg; ++arg)
        args.push_back(*arg);
    args.push_back(nullptr);
    execvp("unshare", args.data());
    std::perror("unshare");
    return false;
}

qint64 residentKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Time the process has run on a CPU, in seconds.
double cpuSeconds(qint64 pid)
{
    QFile schedstat(QStringLiteral("/proc/%1/schedstat").arg(pid));
    if (!schedstat.open(QIODevice::ReadOnly))
        return -1;
    return schedstat.readAll().split(' ').value(0).toLongLong() / 1e9;
}

// Keeps a process (0: this one) on one CPU; a negative CPU leaves it free.
void pinToCpu(qint64 pid, int cpu)
{
    if (cpu < 0)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (sched_setaffinity(pid_t(pid), sizeof set, &set) != 0)
        std::perror("sched_setaffinity");
}

struct AppRound
{
    double rate = 0;      // the program's round trips per second
    double echoRate = 0;  // the echo process's, in the same batches
    double cpuUs = 0;     // the program's CPU time per command, microseconds
    double echoCpuUs = 0; // the echo process's
    double mbAt1000 = 0;  // resident memory after 1,000 commands
    double mbAtEnd = 0;   // after all commands
};

// One round of (c): starts the program in a fresh home, sends `commands`
// "getimagecount" requests, alternating batches with the echo process.
bool appRound(const QString& exe, qint64 echoPid, quint16 echoPort, int commands, bool shown,
              int serverCpu, AppRound& round)
{
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/.config"));
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")) && !env.contains(QStringLiteral("DISPLAY")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess program;
    program.setProcessEnvironment(env);
    program.setStandardOutputFile(QProcess::nullDevice());
    program.setStandardErrorFile(QProcess::nullDevice());
    program.start(exe, QStringList());
    if (!program.waitForStarted(10000)) {
        std::fprintf(stderr, "cannot start %s\n", qPrintable(exe));
        return false;
    }
    pinToCpu(program.processId(), serverCpu);
    bool ok = false;
    {
        Pinger app;
        Pinger bare;
        const int warmUp = 1000;
        const int batch = 500;
        const QString focus = QStringLiteral(R"({"cmd_type":"focus"})");
        if (app.open(1001, 20000) && bare.open(echoPort) && (!shown || app.run(1, focus) > 0)
            && app.run(warmUp) > 0) {
            waitMs(500);  // the log pane shows what waits, then all is quiet
            round.mbAt1000 = residentKb(program.processId()) / 1024.0;
            double appSeconds = 0, echoSeconds = 0;
            const double appCpu = cpuSeconds(program.processId());
            const double echoCpu = cpuSeconds(echoPid);
            int done = warmUp;
            ok = true;
            while (ok && done < commands) {
                const int n = std::min(batch, commands - done);
                const double echoed = bare.run(n);
                const double answered = app.run(n);
                ok = echoed > 0 && answered > 0;
                echoSeconds += echoed;
                appSeconds += answered;
                done += n;
            }
            round.cpuUs = (cpuSeconds(program.processId()) - appCpu) * 1e6 / (done - warmUp);
            round.echoCpuUs = (cpuSeconds(echoPid) - echoCpu) * 1e6 / (done - warmUp);
            waitMs(500);
            round.mbAtEnd = residentKb(program.processId()) / 1024.0;
            round.rate = (done - warmUp) / appSeconds;
            round.echoRate = (done - warmUp) / echoSeconds;
        }
    }
    program.terminate();
    if (!program.waitForFinished(5000)) {
        program.kill();
        program.waitForFinished(5000);
    }
    if (!ok)
        std::fprintf(stderr, "no answers from %s\n", qPrintable(exe));
    return ok;
}

// (c) The whole program beside a bare echo process, rounds interleaved over
// the executables given.
int benchWholeProgram(QStringList args)
{
    int rounds = 5;
    int commands = 40000;
    bool shown = false;
    int clientCpu = -1;
    int serverCpu = -1;
    QStringList executables;
    while (!args.isEmpty()) {
        const QString arg = args.takeFirst();
        if (arg == QLatin1String("--rounds") && !args.isEmpty())
            rounds = std::max(1, args.takeFirst().toInt());
        else if (arg == QLatin1String("--commands") && !args.isEmpty())
            commands = std::max(2000, args.takeFirst().toInt());
        else if (arg == QLatin1String("--shown"))
            shown = true;
        else if (arg == QLatin1String("--cpus") && !args.isEmpty()) {
            const QStringList cpus = args.takeFirst().split(QLatin1Char(','));
            clientCpu = cpus.value(0).toInt();
            serverCpu = cpus.value(1, cpus.value(0)).toInt();
        }
        else
            executables << arg;
    }
    if (executables.isEmpty())
        executables << QCoreApplication::applicationDirPath() + QStringLiteral("/quorvane");

    QProcess echo;
    echo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    echo.start(QCoreApplication::applicationFilePath(), {QStringLiteral("echo")});
    const quint16 echoPort =
        echo.waitForReadyRead(10000) ? quint16(echo.readLine().trimmed().toUInt()) : 0;
    if (!echoPort) {
        std::fprintf(stderr, "no echo process\n");
        return 1;
    }
    pinToCpu(0, clientCpu);
    pinToCpu(echo.processId(), serverCpu);

    QVector<QVector<AppRound>> results(executables.size());
    for (int r = 0; r < rounds; ++r) {
        for (int e = 0; e < executables.size(); ++e) {
            AppRound round;
            if (!appRound(executables[e], echo.processId(), echoPort, commands, shown, serverCpu, round))
                return 1;
            results[e] << round;
            std::printf("(c) round %d %s: %.0f round trips/s, echo %.0f, ratio %.3f; "
                        "CPU per command %.1f us, echo %.1f us; "
                        "RSS %.1f MB after 1000, %.1f MB after %d (+%.1f)\n",
                        r + 1, qPrintable(executables[e]), round.rate, round.echoRate,
                        round.rate / round.echoRate, round.cpuUs, round.echoCpuUs,
                        round.mbAt1000, round.mbAtEnd, commands, round.mbAtEnd - round.mbAt1000);
            std::fflush(stdout);
        }
    }
    for (int e = 0; e < executables.size(); ++e) {
        QVector<double> rates, echoRates, ratios, growth, cpu, echoCpu;
        for (const AppRound& round : results[e]) {
            cpu << round.cpuUs;
            echoCpu << round.echoCpuUs;
            rates << round.rate;
            echoRates << round.echoRate;
            ratios << round.rate / round.echoRate;
            growth << round.mbAtEnd - round.mbAt1000;
        }
        std::printf("(c) %s, window %s, %s, over %d rounds of %d commands (min / median):\n"
                    "    program %.0f / %.0f round trips/s, echo process %.0f / %.0f, "
                    "ratio %.3f / %.3f\n"
                    "    CPU per command: program %.1f / %.1f us, echo process %.1f / %.1f us\n"
                    "    RSS growth from 1000 to %d commands: %.1f / %.1f MB (max %.1f)\n",
                    qPrintable(executables[e]), shown ? "shown" : "as started",
                    clientCpu < 0 ? "CPUs left to the scheduler"
                                  : qPrintable(QStringLiteral("client on CPU %1, servers on CPU %2")
                                                   .arg(clientCpu).arg(serverCpu)),
                    rounds, commands,
                    minimum(rates),
                    median(rates), minimum(echoRates), median(echoRates), minimum(ratios),
                    median(ratios), minimum(cpu), median(cpu), minimum(echoCpu), median(echoCpu),
                    commands, minimum(growth), median(growth),
                    *std::max_element(growth.begin(), growth.end()));
    }
    echo.closeWriteChannel();
    if (!echo.waitForFinished(5000))
        echo.kill();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode == QLatin1String("app") && !inPrivateNamespace(argv))
        return 1;

    QCoreApplication app(argc, argv);
    if (mode == QLatin1String("echo"))
        return runEchoProcess();
    if (mode == QLatin1String("app"))
        return benchWholeProgram(app.arguments().mid(2));

    const int count = argc > 1 ? std::max(2000, atoi(argv[1])) : 40000;
    benchProcessMessage(argc > 2 ? std::max(10, atoi(argv[2])) : 200000);
    return benchInProcess(count);
}
