#pragma once

// Runs a test function again inside a private network and IPC namespace
// (`unshare -n -i`; as root in CI, elsewhere through a user namespace where
// the kernel allows one). There loopback is up, kOtherHost is a second
// address of this host that is not loopback, and fixed ports and the
// machine-wide single-instance key meet nothing of the rest of the machine.

#include <QString>
#include <QStringList>
#include <QtTest>

#include "tests/TestRerun.h"

namespace PrivateNetwork {

constexpr char kOtherHost[] = "10.77.0.1";

inline bool inside()
{
    return qEnvironmentVariableIsSet("QV_PRIVATE_NETWORK");
}

using Run = TestRerun::Run;

inline Run runInside(const QString& testFunction, int timeoutMs = 120000)
{
    const QString setUp = QStringLiteral("ip link set lo up && ip addr add %1/32 dev lo").arg(kOtherHost);
    Run run;
    const QStringList namespaceArgs =
        TestRerun::firstUnshareThatWorks({{"-n", "-i"}, {"-r", "-n", "-i"}}, setUp, &run.output);
    if (namespaceArgs.isEmpty()) {
        run.output = QStringLiteral("no private network namespace here (unshare -n -i and ip are needed): ")
                     + run.output.trimmed();
        return run;
    }
    const QString script = setUp + QStringLiteral(" && exec \"$0\" \"$@\"");
    return TestRerun::runChild(QStringLiteral("unshare"), namespaceArgs + QStringList{"--", "sh", "-c", script},
                               testFunction, "QV_PRIVATE_NETWORK", QStringLiteral("1"), timeoutMs);
}

} // namespace PrivateNetwork

// At the top of a test function: outside the namespace, runs the function
// (and data row) again inside one and reports its outcome; inside, goes on
// with the body.
#define QV_RUN_IN_PRIVATE_NETWORK()                                                            \
    QV_RERUN_TEST(PrivateNetwork::inside(), PrivateNetwork::runInside(TestRerun::currentTest()))
