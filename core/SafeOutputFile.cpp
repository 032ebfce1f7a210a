#include "core/SafeOutputFile.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Copies everything from the start of `from` to the current position of `to`.
bool copyAll(QIODevice& from, QIODevice& to)
{
    if (!from.seek(0))
        return false;
    char chunk[64 * 1024];
    for (;;) {
        const qint64 n = from.read(chunk, sizeof chunk);
        if (n == 0)
            return true;
        if (n < 0 || to.write(chunk, n) != n)
            return false;
    }
}

// So that a file's name survives a crash of the machine, not only its bytes.
// Folders where that cannot be asked for (EINVAL) have nothing to sync.
bool syncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return synced;
}

} // namespace

SafeOutputFile::SafeOutputFile(const QString& path)
    : m_replacement(path)
    , m_inPlace(path)
{
    // Never a temporary file renamed over a device node.
    const QFileInfo target(path);
    m_mode = target.exists() && !target.isFile() && !target.isDir() ? Mode::Device : Mode::Replace;
}

SafeOutputFile::~SafeOutputFile()
{
    if (m_mode == Mode::Rewrite && m_inPlace.isOpen() && !m_committed) {
        m_checked.close();
        restoreOriginal();
    }
}

bool SafeOutputFile::open()
{
    bool opened = false;
    if (m_mode == Mode::Device) {
        opened = m_inPlace.open(QIODevice::WriteOnly);
    } else {
        opened = m_replacement.open(QIODevice::WriteOnly);
        if (!opened && QFileInfo(m_inPlace.fileName()).isFile()) {
            m_mode = Mode::Rewrite;
            opened = openForRewrite();
        }
    }
    return opened && m_checked.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

bool SafeOutputFile::openForRewrite()
{
    // Read and write, as libtiff reads back what it wrote; unbuffered, so that
    // nothing of a failed write is still pending when the copy goes back.
    if (!m_inPlace.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        return false;
    if (!keepOriginal()) {
        m_original.remove();
        m_error = QStringLiteral("no room to keep a copy of the file while it is rewritten");
        m_inPlace.close();
        return false;
    }
    qInfo().noquote() << "Rewriting" << m_inPlace.fileName() << "in place; its earlier content is kept in"
                      << m_original.fileName() << "until the write is done";
    if (!m_inPlace.seek(0) || !m_inPlace.resize(0)) {
        restoreOriginal();
        return false;
    }
    return true;
}

// The copy has a name on disk before the file is touched: the temporary
// file's own would go with a process that dies half-way.
bool SafeOutputFile::keepOriginal()
{
    m_original.setFileTemplate(QDir::temp().filePath(QFileInfo(m_inPlace.fileName()).fileName() + ".XXXXXX"));
    if (!m_original.open())
        return false;
    // Asking for the name links a file that was opened without one.
    const QString copy = m_original.fileName();
    return QFileInfo(copy).isFile() && copyAll(m_inPlace, m_original) && m_original.flush()
           && m_original.size() == m_inPlace.size() && ::fsync(m_original.handle()) == 0
           && syncFolder(QFileInfo(copy).path());
}

void SafeOutputFile::restoreOriginal()
{
    // Written over the blocks the failed write took, then cut to the old
    // length: on a full disk the old bytes fit where the new ones stood.
    m_inPlace.unsetError();
    const bool restored = m_inPlace.seek(0) && copyAll(m_original, m_inPlace) && m_inPlace.resize(m_original.size())
                          && ::fsync(m_inPlace.handle()) == 0;
    m_inPlace.close();
    if (restored) {
        m_original.remove();
    } else {
        m_original.setAutoRemove(false);
        qWarning().noquote() << "Could not put back the earlier content of" << m_inPlace.fileName()
                             << "after a failed write; it is kept in" << m_original.fileName();
    }
}

QFileDevice* SafeOutputFile::file()
{
    return m_mode == Mode::Replace ? static_cast<QFileDevice*>(&m_replacement) : &m_inPlace;
}

bool SafeOutputFile::commit()
{
    // Besides short writes, QSaveFile::commit() misses a failure of its own
    // final flush: the buffered rest is written and checked here first.
    QFileDevice* target = file();
    const bool written = !m_checked.failed && target->flush() && target->error() == QFileDevice::NoError;
    m_checked.close();
    switch (m_mode) {
    case Mode::Replace:
        return written && m_replacement.commit(); // else the destructor discards the temporary file
    case Mode::Device:
        m_inPlace.close();
        return written && m_inPlace.error() == QFileDevice::NoError;
    case Mode::Rewrite:
        // Synced before the copy of the old bytes is given up.
        if (!written || ::fsync(m_inPlace.handle()) != 0) {
            restoreOriginal();
            return false;
        }
        m_committed = true;
        m_inPlace.close();
        m_original.remove();
        return true;
    }
    return false;
}

QString SafeOutputFile::errorString() const
{
    if (m_checked.failed)
        return QStringLiteral("the file was not written completely (disk full?)");
    if (!m_error.isEmpty())
        return m_error;
    return m_mode == Mode::Replace ? m_replacement.errorString() : m_inPlace.errorString();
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
