#pragma once

// Runs a test function again inside a private network and IPC namespace
// (`unshare -n -i`; as root in CI, elsewhere through a user namespace where
// the kernel allows one). There loopback is up, kOtherHost is a second
// address of this host that is not loopback, and fixed ports and the
// machine-wide single-instance key meet nothing of the rest of the machine.

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QtTest>

namespace PrivateNetwork {

constexpr char kOtherHost[] = "10.77.0.1";

inline bool inside()
{
    return qEnvironmentVariableIsSet("QV_PRIVATE_NETWORK");
}

struct Run
{
    bool available = false; // false: no namespace could be made
    bool passed = false;
    bool skipped = false;
    QString output;
};

inline Run runInside(const QString& testFunction, int timeoutMs = 120000)
{
    const QString setUp = QStringLiteral("ip link set lo up && ip addr add %1/32 dev lo").arg(kOtherHost);
    Run run;
    QStringList namespaceArgs;
    for (const QStringList& candidate : {QStringList{"-n", "-i"}, QStringList{"-r", "-n", "-i"}}) {
        QProcess probe;
        probe.setProcessChannelMode(QProcess::MergedChannels);
        probe.start(QStringLiteral("unshare"), candidate + QStringList{"--", "sh", "-c", setUp});
        const bool done = probe.waitForFinished(10000);
        run.output += QString::fromLocal8Bit(probe.readAll());
        if (done && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0) {
            namespaceArgs = candidate;
            break;
        }
        if (!done)
            probe.kill();
        probe.waitForFinished(1000);
    }
    if (namespaceArgs.isEmpty()) {
        run.output = QStringLiteral("no private network namespace here (unshare -n -i and ip are needed): ")
                     + run.output.trimmed();
        return run;
    }
    run.available = true;

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QV_PRIVATE_NETWORK"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("unshare"),
                namespaceArgs + QStringList{"--", "sh", "-c", setUp + QStringLiteral(" && exec \"$0\" \"$@\""),
                                            QCoreApplication::applicationFilePath(), testFunction});
    const bool finished = child.waitForFinished(timeoutMs);
    if (!finished) {
        child.kill();
        child.waitForFinished(5000);
    }
    run.output = QString::fromLocal8Bit(child.readAll());
    if (!finished)
        run.output += QStringLiteral("\n(timed out)");
    run.passed = finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    run.skipped = run.output.contains(QLatin1String("SKIP   : "));
    return run;
}

// The test function, with its data row when it has one, as QTest's command
// line names it.
inline QString currentTest()
{
    const QString function = QString::fromLatin1(QTest::currentTestFunction());
    const char* tag = QTest::currentDataTag();
    return tag ? function + QLatin1Char(':') + QString::fromLocal8Bit(tag) : function;
}

} // namespace PrivateNetwork

// At the top of a test function: outside the namespace, runs the function
// (and data row) again inside one and reports its outcome; inside, goes on
// with the body.
#define QV_RUN_IN_PRIVATE_NETWORK()                                                            \
    do {                                                                                       \
        if (!PrivateNetwork::inside()) {                                                       \
            const PrivateNetwork::Run run = PrivateNetwork::runInside(PrivateNetwork::currentTest());\
            if (!run.available || (run.passed && run.skipped))                                 \
                QSKIP(qPrintable(run.output));                                                 \
            QVERIFY2(run.passed, qPrintable(run.output));                                      \
            return;                                                                            \
        }                                                                                      \
    } while (false)
