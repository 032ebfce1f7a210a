#pragma once

#include <QByteArray>
#include <QFile>
#include <QtGlobal>

// Peak resident memory of this process in KiB (-1 when unknown), for tests
// that run a road in a child process of its own and bound what it may take.
// Read from the process's own memory map: unlike getrusage, it does not
// carry over what the process held before exec.
inline qint64 peakMemoryKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}
