/*
 * Counts one document's pages as they are read and decides when reading stops: the caller asks
 * mayReadNext before each page, then reports the page as taken or unreadable and adds the pixels
 * it cost.
 */
#include "documents/DocumentPageRun.h"

#include "core/InputLimits.h"

#include <QDebug>

DocumentPageRun::DocumentPageRun(const char* kind, qint64 pixelBudget, const char* budgetName)
    : m_kind(kind)
    , m_pixelBudget(pixelBudget)
    , m_budgetName(budgetName)
{
}

bool DocumentPageRun::mayReadNext()
{
    // The page and pixel limits are checked only here, so they stop reading at the next ask; the
    // m_stopped test keeps a second warning from being written.
    if (!m_stopped && m_taken >= InputLimits::kMaxDocumentPages)
        stop(QStringLiteral("page limit reached"));
    if (!m_stopped && m_drawnPixels >= m_pixelBudget)
        stop(QStringLiteral("%1 limit reached").arg(QLatin1String(m_budgetName)));
    return !m_stopped;
}

void DocumentPageRun::pageTaken()
{
    ++m_seen;
    ++m_taken;
    // A taken page breaks the run, so only unbroken runs of unreadable pages stop reading.
    m_unreadableInRow = 0;
}

void DocumentPageRun::pageUnreadable()
{
    ++m_seen;
    if (++m_unreadableInRow >= InputLimits::kMaxUnreadablePagesInRow && !m_stopped)
        stop(QStringLiteral("too many unreadable pages in a row"));
}

void DocumentPageRun::pixelsDrawn(qint64 pixels)
{
    m_drawnPixels += pixels;
}

void DocumentPageRun::stop(const QString& why)
{
    m_stopped = true;
    // m_seen counts taken and unreadable pages alike.
    qWarning().noquote().nospace() << m_kind << " document: " << why << ", reading stopped after page " << m_seen
                                   << " (" << m_taken << " pages taken)";
}
