#pragma once

#include <QDateTime>
#include <QImage>
#include <QMutex>
#include <QString>

#include <list>

// Pictures of page files that were just written, kept decoded and keyed by
// the file's path, so the file need not be read back right away (thumbnail,
// page events, editor). Small and bounded: only the newest pages stay. An
// entry is dropped when its file is rewritten or removed by us, and is not
// served once the file's size or modification time differ from when it was
// written. Safe to use from worker threads.
class DecodedPageCache
{
public:
    // A few pages: a page's thumbnail, event and editor need only the newest
    // one, and each A4 colour page at 300 dpi takes about 35 MB.
    static constexpr int kMaxPages = 3;
    static constexpr qint64 kMaxBytes = 128LL * 1024 * 1024;

    static DecodedPageCache& instance();

    // Remembers the picture of the file just written at `path`.
    void insert(const QString& path, const QImage& image);
    // The picture of `path`, or a null image when it is not known or the
    // file has changed since.
    QImage find(const QString& path);
    void remove(const QString& path);
    void clear();
    int size() const;

private:
    struct Entry {
        QString path;
        QImage image;
        qint64 fileSize = -1;
        QDateTime modified;
    };

    void dropBeyondBounds();

    mutable QMutex m_mutex;
    std::list<Entry> m_entries; // newest first
};
