// Takes the single-instance guard for the key given as its argument and
// prints the outcome: "acquired" (then holds it until its input closes),
// "running" or "failed" (exit code 1), as the program's start does.
#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

#include "app/SingleInstanceGuard.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    SingleInstanceGuard guard(QString::fromLocal8Bit(argv[1]));
    switch (guard.acquire()) {
    case SingleInstanceGuard::Acquired:
        std::printf("acquired\n");
        std::fflush(stdout);
        // Hold the guard until the test closes our input (or kills us).
        while (std::fgetc(stdin) != EOF) {
        }
        return 0;
    case SingleInstanceGuard::AlreadyRunning:
        std::printf("running\n");
        return 1;
    case SingleInstanceGuard::CreateFailed:
        std::printf("failed: %s\n", qPrintable(guard.errorString()));
        return 1;
    }
    return 2;
}
