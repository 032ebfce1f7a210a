#include "app/LogPaneFeed.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>

LogPaneFeed::LogPaneFeed(QTextEdit* pane, QObject* parent)
    : QObject(parent)
    , m_pane(pane)
{
    if (m_pane) {
        m_pane->document()->setUndoRedoEnabled(false);
        m_window = m_pane->window();
        m_window->installEventFilter(this);
    }
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &LogPaneFeed::flushIfSeen);
}

void LogPaneFeed::addLine(const QString& line)
{
    if (line.isEmpty())
        return;
    m_pending.append(line);
    // Lines beyond what the pane keeps would only be dropped at the flush.
    if (m_pending.size() > kMaxLines)
        m_pending.erase(m_pending.begin(), m_pending.begin() + kDropBatch);
    if (!m_timer.isActive() && seen())
        m_timer.start(m_waitMs);
}

bool LogPaneFeed::seen() const
{
    return m_pane && m_pane->isVisible() && !m_pane->window()->isMinimized();
}

void LogPaneFeed::flushIfSeen()
{
    if (seen())
        flush();
}

bool LogPaneFeed::eventFilter(QObject* watched, QEvent* event)
{
    // The window's state has changed by the time the event loop turns again.
    if (watched == m_window && !m_pending.isEmpty() && !m_timer.isActive()
        && (event->type() == QEvent::Show || event->type() == QEvent::WindowStateChange))
        m_timer.start(0);
    return QObject::eventFilter(watched, event);
}

void LogPaneFeed::flush()
{
    m_timer.stop();
    QStringList lines;
    lines.swap(m_pending);
    if (lines.isEmpty() || !m_pane)
        return;
    QElapsedTimer took;
    took.start();

    // Follow the end only when the reader is there, as QTextEdit::append does.
    const bool followEnd = m_pane->textCursor().atEnd();
    makeRoom(lines.size());

    // One edit for all lines. They go in as plain text: QTextEdit::append
    // would render anything that looks like markup, and lines quote what
    // pages send (command names, URLs, file names), so a page could restyle
    // the pane or make it load local files as images. A line break inside a
    // line starts a paragraph.
    QTextDocument* document = m_pane->document();
    QTextCursor end(document);
    end.movePosition(QTextCursor::End);
    end.beginEditBlock();
    if (!document->isEmpty())
        end.insertBlock();
    end.insertText(lines.join(QLatin1Char('\n')));
    end.endEditBlock();
    // Line breaks inside lines may have made more paragraphs than counted.
    makeRoom(0);
    // Lay the new lines out now rather than at the next paint, so that the
    // wait below covers that time too.
    document->documentLayout()->documentSize();

    if (followEnd) {
        QScrollBar* bar = m_pane->verticalScrollBar();
        bar->setValue(bar->maximum());
    }
    m_waitMs = int(std::clamp<qint64>(kBusyFactor * took.elapsed(), kFlushIntervalMs,
                                      kMaxFlushIntervalMs));
}

int LogPaneFeed::paneLines() const
{
    const QTextDocument* document = m_pane->document();
    return document->isEmpty() ? 0 : document->blockCount();
}

void LogPaneFeed::makeRoom(int incoming)
{
    const int shown = paneLines();
    if (shown + incoming <= kMaxLines)
        return;
    const int drop = std::min(shown, shown + incoming - (kMaxLines - kDropBatch));
    // Removing at the start is its own edit: only the removed range is laid
    // out again, the rest of the pane just moves up.
    QTextDocument* document = m_pane->document();
    QTextCursor cursor(document);
    if (drop >= document->blockCount()) {
        cursor.select(QTextCursor::Document);
    } else {
        cursor.setPosition(document->findBlockByNumber(drop).position(), QTextCursor::KeepAnchor);
    }
    cursor.removeSelectedText();
}
