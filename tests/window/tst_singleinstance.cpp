/*
 * Runs a probe executable as separate processes against a shared key to check the single-instance
 * guard: a probe prints "acquired" or "running" as its first line. A refused probe exits with 1; a
 * holder stays until its standard input closes, then exits with 0. startProbe and finish wrap the
 * bounded waits.
 */
#include <QtTest>

#include <QProcess>
#include <QUuid>

// The guard between real processes. Each test run uses a key of its own, so
// runs in parallel do not meet.
class TestSingleInstance : public QObject
{
    Q_OBJECT

private:
    // Key passed to each probe; init sets it anew before every test function.
    QString m_key;

    // Starts a probe and waits (bounded) for its first line.
    QString startProbe(QProcess& p)
    {
        p.start(QStringLiteral(QV_INSTANCE_PROBE), {m_key});
        if (!p.waitForStarted(5000))
            return QStringLiteral("not started");
        if (!p.waitForReadyRead(5000))
            return QStringLiteral("no answer");
        return QString::fromLocal8Bit(p.readLine()).trimmed();
    }

    static int finish(QProcess& p)
    {
        // Returns -1 after killing a probe that did not end in time, -2 for a crash, otherwise its
        // exit code.
        if (!p.waitForFinished(5000)) {
            p.kill();
            p.waitForFinished(5000);
            return -1;
        }
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    }

private slots:
    void init()
    {
        // A fresh UUID under the temp folder, so a segment a killed probe left behind is never
        // seen by the next test function.
        m_key = QDir::tempPath() + "/quorvane-test-" + QUuid::createUuid().toString(QUuid::Id128);
    }

    void secondStartIsRefusedUntilTheFirstEnds()
    {
        QProcess first;
        QCOMPARE(startProbe(first), QString("acquired"));

        QProcess second;
        QCOMPARE(startProbe(second), QString("running"));
        QCOMPARE(finish(second), 1);
        // The refusal must leave the holder running.
        QCOMPARE(first.state(), QProcess::Running);

        first.closeWriteChannel();
        QCOMPARE(finish(first), 0);

        QProcess third;
        QCOMPARE(startProbe(third), QString("acquired"));
        third.closeWriteChannel();
        QCOMPARE(finish(third), 0);
    }

    // A killed instance leaves its segment behind; the next start must not
    // be refused forever.
    void startAfterAKilledInstanceSucceeds()
    {
        QProcess first;
        QCOMPARE(startProbe(first), QString("acquired"));
        first.kill();
        QVERIFY(first.waitForFinished(5000));

        QProcess next;
        QCOMPARE(startProbe(next), QString("acquired"));
        QProcess refused;
        // After the recovery the guard is back in force for other starters.
        QCOMPARE(startProbe(refused), QString("running"));
        QCOMPARE(finish(refused), 1);
        next.closeWriteChannel();
        QCOMPARE(finish(next), 0);
    }

    void differentKeysDoNotMeet()
    {
        QProcess first;
        QCOMPARE(startProbe(first), QString("acquired"));
        const QString firstKey = m_key;
        // Gives the other probe a different key; the original is restored at the end.
        m_key += "-copy";
        QProcess other;
        QCOMPARE(startProbe(other), QString("acquired"));
        other.closeWriteChannel();
        first.closeWriteChannel();
        QCOMPARE(finish(other), 0);
        QCOMPARE(finish(first), 0);
        m_key = firstKey;
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
