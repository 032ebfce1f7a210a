#pragma once

// Runs a test function (one data row) again in a mount namespace of its own,
// on a tmpfs of kDiskBytes that it can fill, and without the rights that let
// root ignore file modes: there a folder's mode holds as it does for any
// user, so a file can be kept writable in a folder where nothing new can be
// made. Skips where no such surrounding can be made (no unshare -m, mount or
// setpriv).

#include <QByteArray>
#include <QDir>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>

#include "tests/TestRerun.h"

namespace LockedFolder {

constexpr int kDiskBytes = 256 * 1024;
constexpr char kMarker[] = "QV_LOCKED_FOLDER";

inline bool inside()
{
    return qEnvironmentVariableIsSet(kMarker);
}

// The tmpfs, inside.
inline QString disk()
{
    return qEnvironmentVariable(kMarker);
}

inline TestRerun::Run runInside()
{
    QTemporaryDir mountPoint;
    const QString dropRights = QStringLiteral(
        "setpriv --inh-caps=-dac_override,-dac_read_search --bounding-set=-dac_override,-dac_read_search");
    const QString mount = QStringLiteral("mount -t tmpfs -o size=%1 tmpfs '%2'").arg(kDiskBytes).arg(mountPoint.path());
    TestRerun::Run run;
    const QStringList unshareArgs =
        TestRerun::firstUnshareThatWorks({{"-m"}, {"-r", "-m"}}, mount + " && " + dropRights + " true", &run.output);
    if (!mountPoint.isValid() || unshareArgs.isEmpty()) {
        run.output = QStringLiteral("no private tmpfs without the rights to override file modes here "
                                    "(unshare -m, mount -t tmpfs and setpriv are needed): ")
                     + run.output.trimmed();
        return run;
    }
    const QString test = TestRerun::currentTest();
    const QString script = mount + " && exec " + dropRights + " \"$0\" \"$@\"";
    return TestRerun::runChild(QStringLiteral("unshare"), unshareArgs + QStringList{"--", "sh", "-c", script}, test,
                               kMarker, mountPoint.path());
}

// Inside: writes `bytes` to a file `name` in a folder of the tmpfs that is
// then made read-only; empty when that folder still takes new files.
inline QString lockedFile(const QString& name, const QByteArray& bytes)
{
    const QDir dir(disk() + QStringLiteral("/locked"));
    QFile file(dir.filePath(name));
    if (!dir.mkpath(QStringLiteral(".")) || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    file.close();
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                                          | QFile::ReadOther | QFile::ExeOther);
    QFile probe(dir.filePath(QStringLiteral("probe")));
    if (probe.open(QIODevice::WriteOnly)) {
        probe.remove();
        return QString();
    }
    return file.fileName();
}

// Inside: fills the tmpfs, so that the next write that needs room fails.
inline bool fillDisk()
{
    QFile filler(disk() + QStringLiteral("/filler"));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray block(4096, 'x');
    qint64 written = 0;
    while (filler.write(block) == block.size() && (written += block.size()) <= kDiskBytes) {
    }
    return written <= kDiskBytes;
}

// A grey page of noise as a PNG file's bytes: written back in colour, as
// every rewrite does, it needs more room than it had.
inline QByteArray greyPagePng(int width, int height)
{
    QImage page(width, height, QImage::Format_Grayscale8);
    quint32 state = 12345;
    for (int y = 0; y < height; ++y) {
        uchar* line = page.scanLine(y);
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            line[x] = uchar(state >> 24);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    page.save(&buffer, "PNG");
    return bytes;
}

inline QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace LockedFolder

// At the top of a test function, see above.
#define QV_RUN_IN_LOCKED_FOLDER() QV_RERUN_TEST(LockedFolder::inside(), LockedFolder::runInside())
