// The README's run command in a terminal without a display: Ctrl+C there
// runs the shutdown of the tray's exit entry, idle and during a scan, and
// leaves nothing of what the script started behind; a second start while
// one instance serves ends at once and says why. The script runs under a
// pseudo-terminal of its own, on the program already built, and Ctrl+C is
// what a terminal makes of it: SIGINT to the whole foreground process group.
// Inside a private network and IPC namespace, for the program's fixed ports
// and its single-instance key.

#include <QtTest>

#include <QDir>
#include <QJsonArray>
#include <QSettings>
#include <QSocketNotifier>
#include <QUuid>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "AppTestEnv.h"
#include "RealProgram.h"
#include "tests/service/PrivateNetwork.h"

namespace {

// From Ctrl+C to the end of the script, whatever was running.
constexpr int kExitWithinMs = 5000;
// The display's keeper looks for the program's end once a second.
constexpr int kLeftoversGoneWithinMs = 5000;
// From a second start to its end: the virtual X server's start and the
// program's refusal.
constexpr int kSecondStartEndsWithinMs = 5000;

// A command run in a pseudo-terminal, as a terminal emulator runs a shell:
// the command leads a session whose controlling terminal it is, and all its
// output is read as it comes.
class Terminal
{
public:
    ~Terminal()
    {
        if (m_pid > 0 && !finished()) {
            ::kill(-m_pid, SIGKILL);
            ::waitpid(m_pid, &m_status, 0);
        }
        delete m_notifier;
        if (m_master >= 0)
            ::close(m_master);
    }

    bool start(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment)
    {
        // Everything the child needs is made before the fork: after it, it
        // only resets signals and executes.
        std::vector<QByteArray> argumentBytes{program.toLocal8Bit()};
        for (const QString& argument : arguments)
            argumentBytes.push_back(argument.toLocal8Bit());
        std::vector<QByteArray> environmentBytes;
        for (const QString& entry : environment.toStringList())
            environmentBytes.push_back(entry.toLocal8Bit());
        std::vector<char*> argv, envp;
        for (QByteArray& bytes : argumentBytes)
            argv.push_back(bytes.data());
        argv.push_back(nullptr);
        for (QByteArray& bytes : environmentBytes)
            envp.push_back(bytes.data());
        envp.push_back(nullptr);

        m_pid = ::forkpty(&m_master, nullptr, nullptr, nullptr);
        if (m_pid < 0)
            return false;
        if (m_pid == 0) {
            // A shell in a terminal starts its commands with the requests'
            // default actions, whatever this test process inherited.
            for (int signalNumber : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE})
                std::signal(signalNumber, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        m_notifier = new QSocketNotifier(m_master, QSocketNotifier::Read);
        QObject::connect(m_notifier, &QSocketNotifier::activated, [this] { readOutput(); });
        return true;
    }

    // Ctrl+C: SIGINT to the terminal's foreground process group.
    bool pressCtrlC() const
    {
        const pid_t group = ::tcgetpgrp(m_master);
        return group > 0 && ::killpg(group, SIGINT) == 0;
    }

    bool finished()
    {
        if (m_pid > 0 && !m_finished && ::waitpid(m_pid, &m_status, WNOHANG) == m_pid)
            m_finished = true;
        return m_finished;
    }

    bool waitForEnd(int timeoutMs)
    {
        return QTest::qWaitFor([this] { return finished(); }, timeoutMs);
    }

    bool exitedWith(int code) const
    {
        return m_finished && WIFEXITED(m_status) && WEXITSTATUS(m_status) == code;
    }

    QString describeEnd() const
    {
        if (!m_finished)
            return QStringLiteral("still running");
        if (WIFSIGNALED(m_status))
            return QStringLiteral("killed by signal %1").arg(WTERMSIG(m_status));
        return QStringLiteral("exit status %1").arg(WEXITSTATUS(m_status));
    }

    QString output()
    {
        readOutput();
        return QString::fromUtf8(m_output);
    }

private:
    void readOutput()
    {
        if (m_master < 0 || !m_notifier->isEnabled())
            return;
        char buffer[4096];
        for (;;) {
            const ssize_t count = ::read(m_master, buffer, sizeof buffer);
            if (count > 0) {
                m_output.append(buffer, int(count));
                continue;
            }
            // Nothing more now, or (EIO) no process holds the terminal any
            // more.
            if (count < 0 && errno == EIO)
                m_notifier->setEnabled(false);
            return;
        }
    }

    pid_t m_pid = -1;
    int m_master = -1;
    int m_status = 0;
    bool m_finished = false;
    QSocketNotifier* m_notifier = nullptr;
    QByteArray m_output;
};

// The processes whose environment holds `marker`: their command names, each
// with that environment.
QMap<QString, QList<QByteArray>> processesMarked(const QByteArray& marker)
{
    QMap<QString, QList<QByteArray>> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isPid = false;
        entry.toInt(&isPid);
        if (!isPid)
            continue;
        QFile environment(QStringLiteral("/proc/%1/environ").arg(entry));
        if (!environment.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> variables = environment.readAll().split('\0');
        QFile command(QStringLiteral("/proc/%1/comm").arg(entry));
        if (variables.contains(marker) && command.open(QIODevice::ReadOnly))
            found.insert(QString::fromLocal8Bit(command.readAll().trimmed()), variables);
    }
    return found;
}

// The README's run command in `terminal`, on the program already built,
// without a display unless `extraEnvironment` gives one. Every process it
// starts inherits `marker` (NAME=value).
// The virtual X server picks its display by the network namespace's
// sockets, which are private here, but makes its socket file in the
// machine's /tmp/.X11-unix: a folder of the script's own keeps it off the
// display sockets of the rest of the machine. unshare and sh exec, so the
// terminal's process is still the script's. `stderrOnly`: the terminal
// shows only what goes to standard error.
bool startRunScript(Terminal& terminal, const QString& twainScript, const QByteArray& marker,
                    const QMap<QString, QString>& extraEnvironment = {}, bool stderrOnly = false)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QV_TWAIN_LOG", "XAUTHORITY",
                             "QV_UNSEEN_DISPLAY"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("QV_PROGRAM"), QStringLiteral(QV_QUORVANE));
    environment.insert(QStringLiteral("QV_TWAIN_SCRIPT"), twainScript);
    const int equals = marker.indexOf('=');
    environment.insert(QString::fromLatin1(marker.left(equals)), QString::fromLatin1(marker.mid(equals + 1)));
    for (auto it = extraEnvironment.cbegin(); it != extraEnvironment.cend(); ++it)
        environment.insert(it.key(), it.value());
    const QString command = QStringLiteral("mkdir -p -m 1777 /tmp/.X11-unix && mount -t tmpfs -o mode=1777 tmpfs "
                                           "/tmp/.X11-unix && exec bash \"$0\"")
                            + (stderrOnly ? QStringLiteral(" >/dev/null") : QString());
    return terminal.start(QStandardPaths::findExecutable(QStringLiteral("unshare")),
                          {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"), command,
                           QStringLiteral(QV_SOURCE_DIR "/scripts/run.sh")},
                          environment);
}

// A marker for the processes of one run of the script.
QByteArray newMarker()
{
    return "QV_RUN_SCRIPT_TEST=" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1();
}

// The value of `name` in a process environment as processesMarked gives it.
QString variable(const QList<QByteArray>& environment, const QByteArray& name)
{
    for (const QByteArray& entry : environment)
        if (entry.startsWith(name + '='))
            return QString::fromLocal8Bit(entry.mid(name.size() + 1));
    return {};
}

// Holds an X display number in this network namespace as an X server does:
// the abstract socket "/tmp/.X11-unix/X<n>", by which a server started with
// -displayfd finds the number in use and takes the next one.
class TakenDisplay
{
public:
    explicit TakenDisplay(int number)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = "/tmp/.X11-unix/X" + QByteArray::number(number);
        std::memcpy(address.sun_path + 1, name.constData(), size_t(name.size()));
        m_socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(name.size()));
        m_taken = m_socket >= 0 && ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), length) == 0
                  && ::listen(m_socket, 1) == 0;
    }
    ~TakenDisplay()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    bool taken() const { return m_taken; }

private:
    int m_socket = -1;
    bool m_taken = false;
};

// The titles of the top-level windows on `display` (xwininfo's tree).
QString windowTree(const QString& display, const QString& xauthority)
{
    QProcess xwininfo;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("XAUTHORITY"), xauthority);
    xwininfo.setProcessEnvironment(environment);
    xwininfo.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    if (!xwininfo.waitForFinished(5000)) {
        xwininfo.kill();
        xwininfo.waitForFinished(1000);
    }
    return QString::fromUtf8(xwininfo.readAllStandardOutput());
}

} // namespace

class TestRunScript : public QObject
{
    Q_OBJECT

private slots:
    void ctrlCRunsTheExitEntrysShutdown_data()
    {
        QTest::addColumn<bool>("scanning");
        // With display 0 in use the virtual X server takes another number,
        // for which the script must make the cookie's entry too.
        QTest::addColumn<bool>("displayZeroTaken");
        QTest::newRow("idle") << false << false;
        QTest::newRow("feeder scan") << true << false;
        QTest::newRow("idle, display 0 taken") << false << true;
    }

    void ctrlCRunsTheExitEntrysShutdown()
    {
        QV_RUN_IN_PRIVATE_NETWORK();
        QFETCH(bool, scanning);
        QFETCH(bool, displayZeroTaken);
        std::optional<TakenDisplay> displayZero;
        if (displayZeroTaken)
            QVERIFY(displayZero.emplace(0).taken());
        const QString settingsFile = qEnvironmentVariable("XDG_CONFIG_HOME") + "/quorvane/qvconfig.ini";
        QFile::remove(settingsFile);

        TwainScript twain;
        const QString twainScript = twain.write(QJsonObject{
            {"sources", QJsonArray{QJsonObject{{"name", "Virtual Scanner"}, {"feederPages", 200}}}}});
        QVERIFY(!twainScript.isEmpty());
        const QByteArray marker = newMarker();
        Terminal terminal;
        QVERIFY(startRunScript(terminal, twainScript, marker));
        QWebSocket page;
        QVERIFY2(openPage(page, [&] { return !terminal.finished(); }), qPrintable(terminal.output()));
        // The program runs on a virtual X server that the script started.
        const QList<QByteArray> xvfbEnvironment = processesMarked(marker).value(QStringLiteral("Xvfb"));
        QVERIFY2(!xvfbEnvironment.isEmpty(), qPrintable(terminal.output()));
        if (displayZeroTaken) {
            const QString display = variable(processesMarked(marker).value(QStringLiteral("quorvane")), "DISPLAY");
            QVERIFY2(!display.isEmpty() && display != QLatin1String(":0"), qPrintable(display));
        }

        QSignalSpy closed(&page, &QWebSocket::disconnected);
        QStringList types;
        QVERIFY(pageIsServed(this, page, types));
        if (scanning) {
            page.sendTextMessage(QStringLiteral(
                "{\"cmd_type\":\"startscan\",\"config\":{\"dpi_x\":150,\"autoFeedEnable\":true}}"));
            QVERIFY(QTest::qWaitFor([&] { return types.contains("getImageById"); }, 20000));
        }

        QVERIFY(terminal.pressCtrlC());
        QVERIFY(closed.count() > 0 || closed.wait(kExitWithinMs));
        QCOMPARE(page.closeCode(), QWebSocketProtocol::CloseCodeNormal);
        QCOMPARE(page.closeReason(), QStringLiteral("服务器关闭"));
        QVERIFY2(terminal.waitForEnd(kExitWithinMs) && terminal.exitedWith(0),
                 qPrintable(terminal.describeEnd() + "\n" + terminal.output()));

        QSettings stored(settingsFile, QSettings::IniFormat);
        QVERIFY(!stored.value("UISettings/WindowGeometry").toByteArray().isEmpty());
        QVERIFY(!stored.value("UISettings/WindowState").toByteArray().isEmpty());

        // The virtual X server and its keeper went after the program, and
        // took the display's cookie with them. One wait for both: the keeper
        // removes the cookie as its last command, which bash runs by exec,
        // and /proc shows a process in the midst of an exec with an empty
        // environment, so one look may miss it.
        const QString cookie = variable(xvfbEnvironment, "XAUTHORITY");
        QStringList leftovers;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         leftovers = processesMarked(marker).keys();
                         if (QFile::exists(cookie))
                             leftovers << cookie;
                         return leftovers.isEmpty();
                     },
                     kLeftoversGoneWithinMs),
                 qPrintable(leftovers.join(' ')));
    }

    // A second start of the script while one instance serves: without a
    // display it ends at once, saying why on standard error, and leaves
    // nothing behind; on a display someone sees (here the first instance's)
    // it says so in the box as well, which waits for its OK.
    void secondStartSaysTheProgramRuns_data()
    {
        QTest::addColumn<bool>("onFirstDisplay");
        QTest::newRow("no display") << false;
        QTest::newRow("a display") << true;
    }

    void secondStartSaysTheProgramRuns()
    {
        QV_RUN_IN_PRIVATE_NETWORK();
        QFETCH(bool, onFirstDisplay);
        TwainScript twain;
        const QString twainScript = twain.write(QJsonObject{{"sources", QJsonArray{}}});
        QVERIFY(!twainScript.isEmpty());

        // Both scripts make their cookie folders here. The program's
        // single-instance key lives in the same folder, so both starts share it.
        QTemporaryDir temp;
        const QMap<QString, QString> firstEnvironment{{QStringLiteral("TMPDIR"), temp.path()}};
        const QByteArray firstMarker = newMarker();
        Terminal first;
        QVERIFY(startRunScript(first, twainScript, firstMarker, firstEnvironment));
        QWebSocket page;
        QVERIFY2(openPage(page, [&] { return !first.finished(); }), qPrintable(first.output()));
        QSignalSpy closed(&page, &QWebSocket::disconnected);
        QStringList types;
        QVERIFY(pageIsServed(this, page, types));

        QMap<QString, QString> secondEnvironment = firstEnvironment;
        const QList<QByteArray> firstProgram = processesMarked(firstMarker).value(QStringLiteral("quorvane"));
        const QString firstDisplay = variable(firstProgram, "DISPLAY");
        const QString firstCookie = variable(firstProgram, "XAUTHORITY");
        if (onFirstDisplay) {
            secondEnvironment.insert(QStringLiteral("DISPLAY"), firstDisplay);
            secondEnvironment.insert(QStringLiteral("XAUTHORITY"), firstCookie);
        }
        const QByteArray secondMarker = newMarker();
        Terminal second;
        QVERIFY(startRunScript(second, twainScript, secondMarker, secondEnvironment, true));

        const QString said = QStringLiteral("程序已经运行。");
        if (onFirstDisplay) {
            QVERIFY2(QTest::qWaitFor([&] { return windowTree(firstDisplay, firstCookie).contains("重复运行提示"); },
                                     kSecondStartEndsWithinMs),
                     qPrintable(windowTree(firstDisplay, firstCookie)));
            QVERIFY2(second.output().contains(said), qPrintable(second.output()));
            QVERIFY2(!second.finished(), qPrintable(second.describeEnd()));
        } else {
            QVERIFY2(second.waitForEnd(kSecondStartEndsWithinMs) && second.exitedWith(1),
                     qPrintable(second.describeEnd() + "\n" + second.output()));
            QVERIFY2(second.output().contains(said), qPrintable(second.output()));
        }

        // The first instance goes on serving.
        types.clear();
        QVERIFY(askImageCount(page, types));
        QCOMPARE(closed.count(), 0);

        // Nothing of the second start is left: no virtual X server, no
        // keeper, no cookie folder.
        if (!onFirstDisplay) {
            const QString firstFolder = QFileInfo(firstCookie).dir().dirName();
            QStringList leftovers;
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             leftovers = processesMarked(secondMarker).keys();
                             for (const QString& folder : QDir(temp.path()).entryList(
                                      {QStringLiteral("quorvane-xvfb.*")}, QDir::AllEntries | QDir::NoDotAndDotDot))
                                 if (folder != firstFolder)
                                     leftovers << folder;
                             return leftovers.isEmpty();
                         },
                         kLeftoversGoneWithinMs),
                     qPrintable(leftovers.join(' ')));
            QVERIFY2(QFileInfo::exists(firstCookie), qPrintable(firstCookie));
        }

        QVERIFY(first.pressCtrlC());
        QVERIFY2(first.waitForEnd(kExitWithinMs) && first.exitedWith(0),
                 qPrintable(first.describeEnd() + "\n" + first.output()));
    }
};

int main(int argc, char** argv)
{
    AppTestEnv env;
    QCoreApplication app(argc, argv);
    TestRunScript test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_runscript.moc"
