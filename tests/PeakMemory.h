#pragma once

#include <QByteArray>
#include <QFile>
#include <QtGlobal>

// A figure of this process's memory in KiB from /proc/self/status (-1 when
// unknown), for tests that run a road in a child process of its own and
// bound what it may take. Read from the process's own memory map: unlike
// getrusage, it does not carry over what the process held before exec.
inline qint64 processStatusKiB(const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Peak resident memory.
inline qint64 peakMemoryKiB()
{
    return processStatusKiB("VmHWM");
}

// Resident memory now.
inline qint64 residentMemoryKiB()
{
    return processStatusKiB("VmRSS");
}
