/*
 * Keeps one shared list of decoded pictures, newest first, behind one mutex. insert stamps each
 * entry with its file's size and modification time and then trims the list. find serves an entry
 * only while both stamps still match the file on disk, and erases it otherwise.
 */
#include "core/DecodedPageCache.h"

#include <QFileInfo>
#include <QMutexLocker>

#include <algorithm>

namespace {

qint64 bytesOf(const QImage& image)
{
    return image.sizeInBytes();
}

} // namespace

DecodedPageCache& DecodedPageCache::instance()
{
    static DecodedPageCache cache;
    return cache;
}

void DecodedPageCache::insert(const QString& path, const QImage& image)
{
    // Whatever was kept for this path no longer matches its file.
    remove(path);
    // Empty paths, null pictures and any picture over kMaxBytes on its own are not kept, and the
    // old entry for the path is already gone by this point.
    if (path.isEmpty() || image.isNull() || bytesOf(image) > kMaxBytes)
        return;
    const QFileInfo info(path);
    if (!info.exists())
        return;
    Entry entry{path, image, info.size(), info.lastModified()};
    QMutexLocker lock(&m_mutex);
    m_entries.push_front(std::move(entry));
    dropBeyondBounds();
}

QImage DecodedPageCache::find(const QString& path)
{
    if (path.isEmpty())
        return QImage();
    QMutexLocker lock(&m_mutex);
    const auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.path == path; });
    if (it == m_entries.end())
        return QImage();
    // A file changed behind our back is read again.
    const QFileInfo info(path);
    if (!info.exists() || info.size() != it->fileSize || info.lastModified() != it->modified) {
        m_entries.erase(it);
        return QImage();
    }
    return it->image;
}

void DecodedPageCache::remove(const QString& path)
{
    QMutexLocker lock(&m_mutex);
    m_entries.remove_if([&](const Entry& e) { return e.path == path; });
}

void DecodedPageCache::clear()
{
    QMutexLocker lock(&m_mutex);
    m_entries.clear();
}

int DecodedPageCache::size() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_entries.size());
}

void DecodedPageCache::dropBeyondBounds()
{
    qint64 bytes = 0;
    int count = 0;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        bytes += bytesOf(it->image);
        // Bytes add up from the newest entry, so once the total passes kMaxBytes every older entry
        // goes too: entries of 100, 35 and 35 MB keep only the 100 MB one.
        if (++count > kMaxPages || bytes > kMaxBytes)
            it = m_entries.erase(it);
        else
            ++it;
    }
}
