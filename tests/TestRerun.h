#pragma once

// Runs this test program again, for one test function, under a command that
// sets up a surrounding the test cannot make for itself (a namespace, other
// rights), and reports the child's outcome.

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QtTest>

namespace TestRerun {

struct Run
{
    bool available = false; // false: the surrounding could not be made
    bool passed = false;
    bool skipped = false;
    QString output;
};

// The first of `candidates` (arguments of unshare) under which `script` runs
// to a good end in the new namespaces; empty when none does. The scripts'
// output is added to `output`.
inline QStringList firstUnshareThatWorks(const QList<QStringList>& candidates, const QString& script,
                                         QString* output)
{
    for (const QStringList& candidate : candidates) {
        QProcess probe;
        probe.setProcessChannelMode(QProcess::MergedChannels);
        probe.start(QStringLiteral("unshare"), candidate + QStringList{"--", "sh", "-c", script});
        const bool done = probe.waitForFinished(10000);
        *output += QString::fromLocal8Bit(probe.readAll());
        if (done && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0)
            return candidate;
        if (!done)
            probe.kill();
        probe.waitForFinished(1000);
    }
    return {};
}

// Starts `program args... <this program> <test>` with `marker`=`value` in its
// environment and waits for its end (bounded).
inline Run runChild(const QString& program, const QStringList& args, const QString& test, const char* marker,
                    const QString& value = QStringLiteral("1"), int timeoutMs = 120000)
{
    Run run;
    run.available = true;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(marker), value);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(program, args + QStringList{QCoreApplication::applicationFilePath(), test});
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

} // namespace TestRerun

// At the top of a test function: outside the surrounding, runs the function
// again inside it and reports its outcome; inside, goes on with the body.
#define QV_RERUN_TEST(insideExpression, runExpression)                                         \
    do {                                                                                       \
        if (!(insideExpression)) {                                                             \
            const TestRerun::Run run = (runExpression);                                        \
            if (!run.available || (run.passed && run.skipped))                                 \
                QSKIP(qPrintable(run.output));                                                 \
            QVERIFY2(run.passed, qPrintable(run.output));                                      \
            return;                                                                            \
        }                                                                                      \
    } while (false)
