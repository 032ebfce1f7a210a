#pragma once

#include <QFile>
#include <QSaveFile>
#include <QString>

// The file that an export or a rewrite writes, so that a failed write never
// costs the user a file: a regular file (or a new one) is written to a
// temporary file beside it, which takes its place only on commit(); a device
// or pipe that already exists there (/dev/full, a FIFO) is written in place
// and only checked.
class SafeOutputFile
{
public:
    explicit SafeOutputFile(const QString& path);
    SafeOutputFile(const SafeOutputFile&) = delete;
    SafeOutputFile& operator=(const SafeOutputFile&) = delete;

    bool open();
    QFileDevice* device();
    // True when every byte reached the file and, for a regular file, it
    // replaced the original. On false the original is as it was (or, when
    // there was none, nothing is left).
    bool commit();
    QString errorString() const;

private:
    QSaveFile m_replacement;
    QFile m_inPlace;
    bool m_writeInPlace;
};
