#include "core/SafeOutputFile.h"

#include <QFileInfo>

SafeOutputFile::SafeOutputFile(const QString& path)
    : m_replacement(path)
    , m_inPlace(path)
{
    // Never a temporary file renamed over a device node.
    const QFileInfo target(path);
    m_writeInPlace = target.exists() && !target.isFile() && !target.isDir();
    // In a folder where no file can be made beside it, a writable file is
    // still written, in place, as it was before.
    m_replacement.setDirectWriteFallback(true);
}

bool SafeOutputFile::open()
{
    const bool opened =
        m_writeInPlace ? m_inPlace.open(QIODevice::WriteOnly) : m_replacement.open(QIODevice::WriteOnly);
    return opened && m_checked.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

QFileDevice* SafeOutputFile::file()
{
    return m_writeInPlace ? static_cast<QFileDevice*>(&m_inPlace) : &m_replacement;
}

bool SafeOutputFile::commit()
{
    // Besides short writes, QSaveFile::commit() misses a failure of its own
    // final flush: the buffered rest is written and checked here first.
    QFileDevice* target = file();
    const bool written = !m_checked.failed && target->flush() && target->error() == QFileDevice::NoError;
    m_checked.close();
    if (!m_writeInPlace)
        return written && m_replacement.commit(); // else the destructor discards the temporary file
    m_inPlace.close();
    return written && m_inPlace.error() == QFileDevice::NoError;
}

QString SafeOutputFile::errorString() const
{
    if (m_checked.failed)
        return QStringLiteral("the file was not written completely (disk full?)");
    return m_writeInPlace ? m_inPlace.errorString() : m_replacement.errorString();
}

bool SafeOutputFile::CheckedWrites::seek(qint64 pos)
{
    return QIODevice::seek(pos) && m_owner->file()->seek(pos);
}

qint64 SafeOutputFile::CheckedWrites::size() const
{
    return m_owner->file()->size();
}

qint64 SafeOutputFile::CheckedWrites::writeData(const char* data, qint64 length)
{
    const qint64 written = m_owner->file()->write(data, length);
    if (written != length) {
        failed = true;
        return -1;
    }
    return written;
}
