#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

class QEvent;
class QTextEdit;

// Puts log lines into a text pane cheaply and within bounds. Each edit of a
// QTextEdit costs a layout and a repaint, and a stream of page commands
// writes several lines per command: lines wait here and go in together,
// kFlushIntervalMs after the first of them arrived. Laying out a batch of
// lines takes time of its own; the next batch waits at least kBusyFactor
// times as long, up to kMaxFlushIntervalMs, so that under a stream of
// commands the pane takes a small share of the GUI thread. The pane keeps the
// newest lines only: once it would hold more than kMaxLines paragraphs, the
// oldest go in one edit, down to kMaxLines - kDropBatch.
// While nobody can see the pane (its window hidden in the tray, or
// minimised) the lines only wait, the newest kMaxLines of them; they go in
// when the window is shown again.
// Lines are shown as plain text, each as its own paragraph; empty lines are
// dropped.
class LogPaneFeed : public QObject
{
    Q_OBJECT

public:
    static constexpr int kFlushIntervalMs = 100;
    static constexpr int kBusyFactor = 10;
    static constexpr int kMaxFlushIntervalMs = 1000;
    static constexpr int kMaxLines = 5000;
    static constexpr int kDropBatch = 500;

    // Undo is turned off for the pane: a log has nothing to undo, and the
    // undo history would keep every line ever shown.
    explicit LogPaneFeed(QTextEdit* pane, QObject* parent = nullptr);

    void addLine(const QString& line);

    // Shows the waiting lines now, seen or not.
    void flush();

    int pendingCount() const { return m_pending.size(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool seen() const;
    void flushIfSeen();
    int paneLines() const;
    // Drops the oldest paragraphs when `incoming` more would not fit.
    void makeRoom(int incoming);

    QPointer<QTextEdit> m_pane;
    QPointer<QWidget> m_window;
    QStringList m_pending;
    QTimer m_timer;
    int m_waitMs = kFlushIntervalMs;
};
