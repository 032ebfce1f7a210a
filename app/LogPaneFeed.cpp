#include "app/LogPaneFeed.h"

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
    if (m_pane)
        m_pane->document()->setUndoRedoEnabled(false);
    m_timer.setSingleShot(true);
    m_timer.setInterval(kFlushIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &LogPaneFeed::flush);
}

void LogPaneFeed::addLine(const QString& line)
{
    if (line.isEmpty())
        return;
    m_pending.append(line);
    // Lines beyond what the pane keeps would only be dropped at the flush.
    if (m_pending.size() > kMaxLines)
        m_pending.erase(m_pending.begin(), m_pending.begin() + kDropBatch);
    if (!m_timer.isActive())
        m_timer.start();
}

void LogPaneFeed::flush()
{
    m_timer.stop();
    QStringList lines;
    lines.swap(m_pending);
    if (lines.isEmpty() || !m_pane)
        return;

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

    if (followEnd) {
        QScrollBar* bar = m_pane->verticalScrollBar();
        bar->setValue(bar->maximum());
    }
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
