#pragma once

#include <QFuture>
#include <QStringList>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <deque>
#include <functional>

// Does the per-page work of a list of pages (decoding, encoding) on worker
// threads, a few pages ahead of the caller, and hands the results back in
// list order. Pages are independent; only `ahead` of them are in memory at a
// time. Work still running when the reader goes is waited for.
template <typename T>
class PageReadAhead
{
public:
    // Decoded A4 colour pages take about 35 MB each: a slow consumer (an
    // export writing its file) keeps at most this many waiting.
    static int defaultAhead() { return qMin(QThread::idealThreadCount(), 4); }

    PageReadAhead(const QStringList& paths, std::function<T(const QString&)> work, int ahead = defaultAhead())
        : m_paths(paths), m_work(std::move(work)), m_ahead(qMax(1, ahead))
    {
        fill();
    }
    PageReadAhead(const PageReadAhead&) = delete;
    PageReadAhead& operator=(const PageReadAhead&) = delete;
    ~PageReadAhead()
    {
        for (QFuture<T>& f : m_pending)
            f.waitForFinished();
    }

    bool hasNext() const { return !m_pending.empty(); }

    // The next page's result; a default T once every page has been handed out.
    T next()
    {
        if (m_pending.empty())
            return T();
        QFuture<T> front = m_pending.front();
        m_pending.pop_front();
        fill();
        return front.result();
    }

private:
    void fill()
    {
        while (int(m_pending.size()) < m_ahead && m_started < m_paths.size())
            m_pending.push_back(QtConcurrent::run(m_work, m_paths.at(m_started++)));
    }

    QStringList m_paths;
    std::function<T(const QString&)> m_work;
    int m_ahead;
    int m_started = 0;
    std::deque<QFuture<T>> m_pending;
};
