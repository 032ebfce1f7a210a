// The README's run command in a terminal without a display: Ctrl+C there
// runs the shutdown of the tray's exit entry, idle and during a scan, and
// leaves nothing of what the script started behind. The script runs under a
// pseudo-terminal of its own, on the program already built, and Ctrl+C is
// what a terminal makes of it: SIGINT to the whole foreground process group.
// Inside a private network namespace, for the program's fixed ports.

#include <QtTest>

#include <QDir>
#include <QJsonArray>
#include <QSettings>
#include <QSocketNotifier>
#include <QUuid>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "AppTestEnv.h"
#include "RealProgram.h"
#include "tests/service/PrivateNetwork.h"

namespace {

// From Ctrl+C to the end of the script, whatever was running.
constexpr int kExitWithinMs = 5000;
// The display's keeper looks for the program's end once a second.
constexpr int kLeftoversGoneWithinMs = 5000;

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
        return QString::fromLocal8Bit(m_output);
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

} // namespace

class TestRunScript : public QObject
{
    Q_OBJECT

private slots:
    void ctrlCRunsTheExitEntrysShutdown_data()
    {
        QTest::addColumn<bool>("scanning");
        QTest::newRow("idle") << false;
        QTest::newRow("feeder scan") << true;
    }

    void ctrlCRunsTheExitEntrysShutdown()
    {
        QV_RUN_IN_PRIVATE_NETWORK();
        QFETCH(bool, scanning);
        const QString settingsFile = qEnvironmentVariable("XDG_CONFIG_HOME") + "/quorvane/qvconfig.ini";
        QFile::remove(settingsFile);

        TwainScript twain;
        const QString twainScript = twain.write(QJsonObject{
            {"sources", QJsonArray{QJsonObject{{"name", "Virtual Scanner"}, {"feederPages", 200}}}}});
        QVERIFY(!twainScript.isEmpty());
        // Every process the script starts inherits the marker.
        const QString markerValue = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QByteArray marker = "QV_RUN_SCRIPT_TEST=" + markerValue.toLatin1();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QV_TWAIN_LOG"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("QV_PROGRAM"), QStringLiteral(QV_QUORVANE));
        environment.insert(QStringLiteral("QV_TWAIN_SCRIPT"), twainScript);
        environment.insert(QStringLiteral("QV_RUN_SCRIPT_TEST"), markerValue);

        // The virtual X server picks its display by the network namespace's
        // sockets, which are private here, but makes its socket file in the
        // machine's /tmp/.X11-unix: a folder of this test's own keeps it off
        // the display sockets of the rest of the machine. unshare and sh exec,
        // so the terminal's process is still the script's.
        Terminal terminal;
        QVERIFY(terminal.start(QStandardPaths::findExecutable(QStringLiteral("unshare")),
                               {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                                QStringLiteral("mkdir -p -m 1777 /tmp/.X11-unix && mount -t tmpfs -o mode=1777 tmpfs "
                                               "/tmp/.X11-unix && exec bash \"$0\""),
                                QStringLiteral(QV_SOURCE_DIR "/scripts/run.sh")},
                               environment));
        QWebSocket page;
        QVERIFY2(openPage(page, [&] { return !terminal.finished(); }), qPrintable(terminal.output()));
        // The program runs on a virtual X server that the script started.
        const QList<QByteArray> xvfbEnvironment = processesMarked(marker).value(QStringLiteral("Xvfb"));
        QVERIFY2(!xvfbEnvironment.isEmpty(), qPrintable(terminal.output()));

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
        // took the display's cookie with them.
        QStringList leftovers;
        QVERIFY2(QTest::qWaitFor([&] { return (leftovers = processesMarked(marker).keys()).isEmpty(); },
                                 kLeftoversGoneWithinMs),
                 qPrintable(leftovers.join(' ')));
        for (const QByteArray& variable : xvfbEnvironment)
            if (variable.startsWith("XAUTHORITY="))
                QVERIFY2(!QFile::exists(QString::fromLocal8Bit(variable.mid(11))), variable.constData());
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
