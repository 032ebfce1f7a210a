#include "documents/SafeOutputFile.h"

#include <QFileInfo>

SafeOutputFile::SafeOutputFile(const QString& path)
    : m_replacement(path)
    , m_inPlace(path)
{
    // Never a temporary file renamed over a device node.
    const QFileInfo target(path);
    m_writeInPlace = target.exists() && !target.isFile() && !target.isDir();
}

bool SafeOutputFile::open()
{
    return m_writeInPlace ? m_inPlace.open(QIODevice::WriteOnly) : m_replacement.open(QIODevice::WriteOnly);
}

QFileDevice* SafeOutputFile::device()
{
    return m_writeInPlace ? static_cast<QFileDevice*>(&m_inPlace) : &m_replacement;
}

bool SafeOutputFile::commit()
{
    if (!m_writeInPlace)
        return m_replacement.commit(); // discards the temporary file on any earlier write error
    const bool flushed = m_inPlace.flush();
    m_inPlace.close();
    return flushed && m_inPlace.error() == QFileDevice::NoError;
}

QString SafeOutputFile::errorString() const
{
    return m_writeInPlace ? m_inPlace.errorString() : m_replacement.errorString();
}
