/*
 * Tests LogPaneFeed against a real QTextEdit. They cover batching of lines behind a flush timer,
 * plain-text insertion, the line cap with batched drops, deferral while the window is hidden or
 * minimised, and scroll-following. Each test builds its own pane and feed. Tests that measure
 * edits attach an EditLog after the feed, so only the feed's later changes to the document are
 * recorded.
 */
#include <QtTest>
#include <QtWidgets>

#include "app/LogPaneFeed.h"

// The log pane's feed on a bare QTextEdit: lines wait and go in together,
// shown as plain text, and the pane keeps only the newest lines.
class TestLogPaneFeed : public QObject
{
    Q_OBJECT

private:
    // Splits the plain text on newlines, so an empty pane yields one empty string, not an empty
    // list.
    static QStringList shown(const QTextEdit& pane)
    {
        return pane.toPlainText().split('\n');
    }

    // Edits of the pane's text, as (characters removed, characters added).
    struct EditLog
    {
        explicit EditLog(QTextEdit& pane)
        {
            // contentsChange reports position, characters removed and characters added; the
            // position is ignored here.
            QObject::connect(pane.document(), &QTextDocument::contentsChange,
                             [this](int, int removed, int added) {
                                 edits.append({removed, added});
                             });
        }
        int removals() const
        {
            // Counts only edits that took text out, which in these tests are the feed's drops of
            // old lines.
            return int(std::count_if(edits.begin(), edits.end(),
                                     [](const QPair<int, int>& e) { return e.first > 0; }));
        }
        QVector<QPair<int, int>> edits;
    };

private slots:
    void linesWaitThenGoInAsOneEdit()
    {
        QTextEdit pane;
        pane.show();
        LogPaneFeed feed(&pane);
        EditLog log(pane);
        QElapsedTimer sinceFirst;
        sinceFirst.start();
        feed.addLine("收到来自 127.0.0.1:5000 的消息，长度: 29");
        feed.addLine("获取图像数量");
        feed.addLine("成功处理命令: getimagecount");
        QVERIFY(pane.toPlainText().isEmpty());
        QCOMPARE(feed.pendingCount(), 3);

        QTRY_COMPARE_WITH_TIMEOUT(feed.pendingCount(), 0, 5000);
        // The 10 ms slack lets a timer that fires slightly early still pass, while proving the
        // lines waited about one flush interval.
        QVERIFY(sinceFirst.elapsed() >= LogPaneFeed::kFlushIntervalMs - 10);
        QCOMPARE(shown(pane), (QStringList{"收到来自 127.0.0.1:5000 的消息，长度: 29", "获取图像数量",
                                           "成功处理命令: getimagecount"}));
        // One recorded edit means the three waiting lines went in as a single document change, not
        // one change per line.
        QCOMPARE(log.edits.size(), 1);

        // A later line is a paragraph of its own after the earlier ones.
        feed.addLine("广播消息给 1 个客户端");
        feed.flush();
        QCOMPARE(shown(pane).size(), 4);
        QCOMPARE(shown(pane).last(), QString("广播消息给 1 个客户端"));
        QCOMPARE(log.edits.size(), 2);
    }

    void plainTextAndNoEmptyLines()
    {
        QTextEdit pane;
        LogPaneFeed feed(&pane);
        const QString markup = "未知的命令类型: <b>x</b><img src=\"file:///etc/hostname\">  &amp;";
        // The empty lines around the markup must vanish, and the embedded newline must split into
        // two paragraphs, giving three blocks.
        feed.addLine(QString());
        feed.addLine(markup);
        feed.addLine(QString());
        feed.addLine("two\nparagraphs");
        feed.flush();
        QCOMPARE(shown(pane), (QStringList{markup, "two", "paragraphs"}));
        // toHtml escapes text it holds as plain text, so the raw tag appears only if the markup
        // was interpreted.
        QVERIFY(!pane.toHtml().contains("<b>x</b>"));
        QCOMPARE(pane.document()->blockCount(), 3);
    }

    // Without the cap the pane (and the memory under it) grows with every
    // command for as long as the program runs.
    void keepsTheNewestLinesDroppingTheOldestInBatches()
    {
        QTextEdit pane;
        LogPaneFeed feed(&pane);
        EditLog log(pane);
        // Three times the cap, with a flush after every seventh line, forces many trims at uneven
        // batch sizes.
        const int total = 3 * LogPaneFeed::kMaxLines;
        for (int i = 0; i < total; ++i) {
            feed.addLine(QString("line %1").arg(i));
            if (i % 7 == 0)
                feed.flush();
            QVERIFY(pane.document()->blockCount() <= LogPaneFeed::kMaxLines);
        }
        feed.flush();
        const QStringList lines = shown(pane);
        QVERIFY(lines.size() <= LogPaneFeed::kMaxLines);
        // Right after a drop of kDropBatch lines the pane can hold as few as kMaxLines minus
        // kDropBatch.
        QVERIFY(lines.size() >= LogPaneFeed::kMaxLines - LogPaneFeed::kDropBatch);
        QCOMPARE(lines.last(), QString("line %1").arg(total - 1));
        // The first shown index equalling total minus the count proves the kept lines are the
        // newest ones, in order and without gaps.
        QCOMPARE(lines.first(), QString("line %1").arg(total - lines.size()));
        // Dropping in batches means at most one removal per kDropBatch lines added.
        QVERIFY(log.removals() <= total / LogPaneFeed::kDropBatch);
        // Nothing of what was dropped is kept for undo.
        QCOMPARE(pane.document()->availableUndoSteps(), 0);
    }

    void moreLinesWaitingThanThePaneKeeps()
    {
        QTextEdit pane;
        LogPaneFeed feed(&pane);
        // The extra 123 keeps the total off a multiple of the cap.
        const int total = 2 * LogPaneFeed::kMaxLines + 123;
        for (int i = 0; i < total; ++i)
            feed.addLine(QString("line %1").arg(i));
        // The waiting queue is capped too, not only the pane.
        QVERIFY(feed.pendingCount() <= LogPaneFeed::kMaxLines);
        feed.flush();
        const QStringList lines = shown(pane);
        QVERIFY(lines.size() <= LogPaneFeed::kMaxLines);
        QCOMPARE(lines.last(), QString("line %1").arg(total - 1));
        QCOMPARE(lines.first(), QString("line %1").arg(total - lines.size()));
    }

    // Nobody reads a pane whose window is hidden or minimised: its lines
    // wait (the newest of them) and go in when the window is shown again.
    void unseenPaneWaitsForItsWindow_data()
    {
        QTest::addColumn<bool>("minimised");
        QTest::newRow("hidden") << false;
        QTest::newRow("minimised") << true;
    }

    void unseenPaneWaitsForItsWindow()
    {
        QFETCH(bool, minimised);
        QWidget window;
        auto* pane = new QTextEdit(&window);
        LogPaneFeed feed(pane);
        // In the hidden case the window is never shown at all.
        if (minimised)
            window.showMinimized();
        EditLog log(*pane);
        const int total = LogPaneFeed::kMaxLines + 2 * LogPaneFeed::kDropBatch;
        for (int i = 0; i < total; ++i)
            feed.addLine(QString("line %1").arg(i));
        // Three flush intervals pass with no edit, showing the timer defers rather than inserts.
        QTest::qWait(3 * LogPaneFeed::kFlushIntervalMs);
        QVERIFY(log.edits.isEmpty());
        QVERIFY(feed.pendingCount() <= LogPaneFeed::kMaxLines);

        window.showNormal();
        QTRY_COMPARE_WITH_TIMEOUT(feed.pendingCount(), 0, 5000);
        const QStringList lines = shown(*pane);
        QVERIFY(lines.size() >= LogPaneFeed::kMaxLines - LogPaneFeed::kDropBatch);
        QCOMPARE(lines.last(), QString("line %1").arg(total - 1));
        QCOMPARE(lines.first(), QString("line %1").arg(total - lines.size()));
    }

    void followsTheEndOnlyWhenTheReaderIsThere()
    {
        QTextEdit pane;
        // A 120-pixel-high pane with 200 lines guarantees a scrollbar with a positive maximum.
        pane.resize(300, 120);
        pane.show();
        LogPaneFeed feed(&pane);
        for (int i = 0; i < 200; ++i)
            feed.addLine(QString("line %1").arg(i));
        feed.flush();
        QScrollBar* bar = pane.verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());

        // Moving the cursor to the start and the bar to zero stands in for a reader who has
        // scrolled up; the bar must stay there after a flush.
        pane.moveCursor(QTextCursor::Start);
        bar->setValue(0);
        feed.addLine("more");
        feed.flush();
        QCOMPARE(bar->value(), 0);
        QCOMPARE(shown(pane).last(), QString("more"));
    }
};

QTEST_MAIN(TestLogPaneFeed)
#include "tst_logpanefeed.moc"
