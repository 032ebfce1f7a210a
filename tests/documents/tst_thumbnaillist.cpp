/*
 * Tests the thumbnail list widget and its entries: settings at construction, which signals each
 * add, delete, clear, rotate, click and drop emits and in what order, and which files are left on
 * disk. Each test builds a list with fill or showFilled, then attaches a SignalLog, so only
 * signals from the step under test are recorded, and compares them with the entry order that
 * order() reads back. Drops go through DropList, whose handlers are made reachable, with mime data
 * taken from the list's own model. initTestCase moves HOME and XDG_CONFIG_HOME into a temporary
 * folder so page files from makeDataFilePath are made there.
 */
#include "core/PageFiles.h"
#include "documents/ThumbnailItem.h"
#include "documents/ThumbnailListWidget.h"

#include "TestSupport.h"

#include <QApplication>
#include <QBuffer>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QTimer>

// Synthetic drag events do not pass QApplication's delivery outside a real
// drag, so the tests hand them to the handlers directly.
class DropList : public ThumbnailListWidget
{
public:
    using ThumbnailListWidget::dragEnterEvent;
    using ThumbnailListWidget::dropEvent;
};

// Records the list's signals in the order they arrive, with the entry count
// seen at each imageDeleted.
class SignalLog : public QObject
{
public:
    // Each connection uses the log as its context object, so it ends when the log is destroyed;
    // lines only ever grows.
    explicit SignalLog(ThumbnailListWidget* list)
    {
        connect(list, &ThumbnailListWidget::imageSelected, this,
                [this](const QString& p) { lines << "selected:" + p; });
        connect(list, &ThumbnailListWidget::imageCountChanged, this, [this] { lines << "count"; });
        // The count is read while the signal is emitted, which shows whether the entry was already
        // gone: with three entries clearSignals expects "deleted:0/3", so clearing signals before
        // removing, while deleteImageAt of row 1 in four expects "deleted:1/3", so deleting
        // signals after.
        connect(list, &ThumbnailListWidget::imageDeleted, this,
                [this, list](int i) { lines << QString("deleted:%1/%2").arg(i).arg(list->count()); });
        // Records the source row and the target row the list reports, e.g. "dragged:1,5" for a
        // drop behind the last of five entries.
        connect(list, &ThumbnailListWidget::imageDragged, this,
                [this](int b, int a) { lines << QString("dragged:%1,%2").arg(b).arg(a); });
    }
    QStringList lines;
};

// The bytes of a grey picture in an image format.
QByteArray encoded(int width, int height, const char* format)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::gray);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer writes straight into bytes, so the returned array is the whole encoded file. The
    // result of save is not checked here; rotateRefusedKeepsTheFile verifies that the written file
    // decodes.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

class TestThumbnailList : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // initTestCase points HOME at this folder, so every data-folder path from makeDataFilePath
    // starts with its path.
    QTemporaryDir m_home; // the data folder lives under it

    // A list of n entries with files e0.png ... ; returns the file paths.
    QStringList fill(ThumbnailListWidget& list, int n)
    {
        QStringList paths;
        for (int i = 0; i < n; ++i) {
            // Widths 10, 11, 12… and hues 0, 40, 80… give each entry its own size and colour; the
            // names e0, e1… are what order() reads back.
            paths << writeImage(m_dir.path(), QString("e%1.png").arg(i), 10 + i, 20, QColor::fromHsv(i * 40, 200, 200));
            list.addImage(paths.last());
        }
        return paths;
    }
    // Shows the list wide enough for its entries and free space behind them, then fills it.
    bool showFilled(ThumbnailListWidget& list, int n, QStringList* paths = nullptr)
    {
        // 1200 pixels wide leaves room behind the last of a few entries, which drop() uses when
        // onto is -1 and contextMenu uses for its empty area.
        list.resize(1200, 200);
        list.show();
        // visualItemRect only gives usable geometry once the window is exposed, so callers stop
        // when it is not.
        if (!QTest::qWaitForWindowExposed(&list))
            return false;
        const QStringList written = fill(list, n);
        if (paths)
            *paths = written;
        return true;
    }
    // Base names only, e.g. "e2" for .../e2.png, so the expected orders need no folder.
    QStringList order(const ThumbnailListWidget& list)
    {
        QStringList names;
        for (int r = 0; r < list.count(); ++r)
            names << QFileInfo(list.filePathAt(r)).baseName();
        return names;
    }
    void drop(DropList& list, int from, int onto, QMimeData* data = nullptr)
    {
        // The dragged entry is made current first, as it would be when a real drag starts on it;
        // dragAndDrop then expects it to stay the one selected entry.
        list.setCurrentRow(from);
        QMimeData* mime = data;
        if (!mime) {
            // Mime data from the list's own model is the kind dragEnterEvent accepts;
            // foreignDragIsRefused shows that other kinds are refused.
            const QModelIndexList indexes{list.model()->index(from, 0)};
            mime = list.model()->mimeData(indexes);
        }
        // By default the drop lands near the bottom-right corner of the viewport, past every
        // entry: onto -1 means behind the last, and with five entries the list reports target 5.
        QPoint pos(list.viewport()->width() - 2, list.viewport()->height() - 2);
        if (onto >= 0)
            pos = list.visualItemRect(list.item(onto)).center();
        QDropEvent event(pos, Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
        list.dropEvent(&event);
        // The event does not take the mime data, so the helper frees it; callers that pass data
        // must allocate it with new and leave it to the helper.
        delete mime;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // Set before any list exists, so the data folder resolves under m_home for the whole run.
        qputenv("HOME", m_home.path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (m_home.path() + "/.config").toLocal8Bit());
    }
    void init()
    {
        QVERIFY(m_dir.isValid());
    }

    void constructionSettings()
    {
        ThumbnailListWidget list;
        QCOMPARE(list.iconSize(), QSize(120, 140));
        QCOMPARE(list.flow(), QListView::LeftToRight);
        QCOMPARE(list.viewMode(), QListView::IconMode);
        QCOMPARE(list.dragDropMode(), QAbstractItemView::InternalMove);
        QCOMPARE(list.defaultDropAction(), Qt::MoveAction);
        QVERIFY(!list.isWrapping());
        QCOMPARE(list.contextMenuPolicy(), Qt::CustomContextMenu);
    }

    void thumbnailKeepsAspectAndTolerantOfUnreadableFiles()
    {
        const QString path = writeImage(m_dir.path(), "wide.png", 600, 100, Qt::red);
        ThumbnailItem item(path);
        // 600 x 100 scaled into the 120 x 140 icon keeping its aspect: the factor is 600 / 120 =
        // 5, so the height is 100 / 5 = 20.
        QCOMPARE(item.thumbnail().size(), QSize(120, 20));
        QCOMPARE(item.filePath(), path);
        QVERIFY(item.title().isEmpty());
        // A missing file yields a null thumbnail rather than a failure.
        QVERIFY(ThumbnailItem(m_dir.path() + "/missing.png").thumbnail().isNull());
    }

    void addSignals()
    {
        ThumbnailListWidget list;
        SignalLog log(&list);
        // A picture added without a file emits nothing, selects nothing (index -1) and has an
        // empty file path.
        list.addImageFromQImage(QImage(30, 40, QImage::Format_RGB32));
        QVERIFY(log.lines.isEmpty());
        QCOMPARE(list.currentImageIndex(), -1);
        QCOMPARE(list.filePathAt(0), QString());

        ThumbnailListWidget list2;
        SignalLog log2(&list2);
        const QStringList paths = fill(list2, 2);
        // Only the first add selects an entry; every add reports the count.
        QCOMPARE(log2.lines, QStringList({"selected:" + paths[0], "count", "count"}));
        QCOMPARE(list2.currentImageIndex(), 0);
        QVERIFY(list2.item(1)->flags() & Qt::ItemIsDragEnabled);

        // An unreadable file still yields an entry.
        list2.addImage(m_dir.path() + "/missing.png");
        QCOMPARE(list2.count(), 3);
    }

    void clearSignals_data()
    {
        QTest::addColumn<int>("entries");
        QTest::addColumn<QStringList>("expected");
        // Clearing reports each entry as deleted at row 0, then selects an empty path, then
        // reports the count once; an empty list still sends the last two.
        QTest::newRow("three") << 3 << QStringList{"deleted:0/3", "deleted:0/2", "deleted:0/1", "selected:", "count"};
        QTest::newRow("empty") << 0 << QStringList{"selected:", "count"};
    }
    void clearSignals()
    {
        QFETCH(int, entries);
        QFETCH(QStringList, expected);
        ThumbnailListWidget list;
        const QStringList paths = fill(list, entries);
        SignalLog log(&list);
        list.clearAllThumbnails();
        QCOMPARE(log.lines, expected);
        QCOMPARE(list.count(), 0);
        for (const QString& p : paths)
            QVERIFY(QFile::exists(p));
    }

    void deleteImageAt_data()
    {
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("index");
        QTest::addColumn<QStringList>("expectedOrder");
        QTest::addColumn<QStringList>("expectedSignals");
        QTest::addColumn<int>("expectedSelectedRow");
        // expectedSelectedRow below 0 skips the selection check; -2 marks the out-of-range rows,
        // where nothing changes and nothing is emitted.
        QTest::newRow("below range") << 2 << -1 << QStringList{"e0", "e1"} << QStringList{} << -2;
        QTest::newRow("at count") << 2 << 2 << QStringList{"e0", "e1"} << QStringList{} << -2;
        QTest::newRow("only entry") << 1 << 0 << QStringList{} << QStringList{"count", "deleted:0/0", "selected:"} << -1;
        // Deleting the last entry selects the one before it, e2; deleting row 1 selects the entry
        // that moved into row 1, also e2.
        QTest::newRow("last of four") << 4 << 3 << QStringList{"e0", "e1", "e2"}
                                      << QStringList{"count", "deleted:3/3", "selected:e2"} << 2;
        QTest::newRow("row 1 of four") << 4 << 1 << QStringList{"e0", "e2", "e3"}
                                       << QStringList{"count", "deleted:1/3", "selected:e2"} << 1;
    }
    void deleteImageAt()
    {
        QFETCH(int, entries);
        QFETCH(int, index);
        QFETCH(QStringList, expectedOrder);
        QFETCH(QStringList, expectedSignals);
        QFETCH(int, expectedSelectedRow);
        ThumbnailListWidget list;
        const QStringList paths = fill(list, entries);
        SignalLog log(&list);
        list.deleteImageAt(index);
        QCOMPARE(order(list), expectedOrder);
        QStringList lines = log.lines;
        // Strips folder and suffix so "selected:<dir>/e2.png" compares as "selected:e2".
        for (QString& l : lines)
            l.replace(m_dir.path() + "/", "").replace(".png", "");
        QCOMPARE(lines, expectedSignals);
        if (expectedSelectedRow >= 0)
            QVERIFY(list.item(expectedSelectedRow)->isSelected());
        // These are the user's own files, not page files: all stay on disk.
        for (const QString& p : paths)
            QVERIFY(QFile::exists(p));
    }

    void deleteImageAtRemovesOnlyPageFiles()
    {
        ThumbnailListWidget list;
        // Entry 0 is a file in the data folder, entry 1 the user's own; deleting both shows that
        // only the data-folder file is removed from disk.
        const QString page = makeDataFilePath("png");
        QVERIFY(page.startsWith(m_home.path()));
        QVERIFY(QImage(8, 8, QImage::Format_RGB32).save(page));
        list.addImage(page);
        const QString own = writeImage(m_dir.path(), "own.png", 8, 8, Qt::red);
        list.addImage(own);
        list.deleteImageAt(1);
        list.deleteImageAt(0);
        QCOMPARE(list.count(), 0);
        QVERIFY(!QFile::exists(page));
        QVERIFY(QFile::exists(own));
    }

    void addingBehindDocumentPagesShowsTheNewEntry()
    {
        ThumbnailListWidget list;
        // The list already holds a page without a file; adding a file behind it selects the new
        // entry at row 1 and reports the count.
        list.addImageFromQImage(QImage(5, 5, QImage::Format_RGB32));
        SignalLog log(&list);
        const QString path = writeImage(m_dir.path(), "f.png", 5, 5, Qt::red);
        list.addImage(path);
        QCOMPARE(log.lines, QStringList({"selected:" + path, "count"}));
        QCOMPARE(list.currentImageIndex(), 1);
    }

    void deleteSelectedKeepsFileAndMovesToNeighbour()
    {
        ThumbnailListWidget list;
        const QStringList paths = fill(list, 3);
        list.setCurrentRow(1);
        SignalLog log(&list);
        list.deleteSelectedThumbnail();
        QCOMPARE(order(list), QStringList({"e0", "e2"}));
        // Removing current row 1 of three gives count, then deleted with two left, then the entry
        // now at row 1 selected.
        QCOMPARE(log.lines, QStringList({"count", "deleted:1/2", "selected:" + paths[2]}));
        QVERIFY(QFile::exists(paths[1]));
        QCOMPARE(list.currentImageIndex(), 1);

        // No current entry: nothing at all happens.
        ThumbnailListWidget pages;
        pages.addImageFromQImage(QImage(5, 5, QImage::Format_RGB32));
        SignalLog none(&pages);
        // A page added from a picture is never made current, so there is no current entry to
        // delete.
        pages.deleteCurrentThumbnail();
        QCOMPARE(pages.count(), 1);
        QVERIFY(none.lines.isEmpty());
    }

    void dragAndDrop_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("onto");
        QTest::addColumn<QStringList>("expectedOrder");
        QTest::addColumn<QString>("expectedSignal");
        // "2 onto 3" leaves the order as it was yet still reports 2,3; "1 behind last" reports
        // target 5, the entry count.
        QTest::newRow("1 onto 3") << 1 << 3 << QStringList{"e0", "e2", "e1", "e3", "e4"} << "dragged:1,3";
        QTest::newRow("1 behind last") << 1 << -1 << QStringList{"e0", "e2", "e3", "e4", "e1"} << "dragged:1,5";
        QTest::newRow("2 onto 3") << 2 << 3 << QStringList{"e0", "e1", "e2", "e3", "e4"} << "dragged:2,3";
        QTest::newRow("3 onto 0") << 3 << 0 << QStringList{"e3", "e0", "e1", "e2", "e4"} << "dragged:3,0";
    }
    void dragAndDrop()
    {
        QFETCH(int, from);
        QFETCH(int, onto);
        QFETCH(QStringList, expectedOrder);
        QFETCH(QString, expectedSignal);
        DropList list;
        QVERIFY(showFilled(list, 5));
        SignalLog log(&list);
        drop(list, from, onto);
        QCOMPARE(order(list), expectedOrder);
        QCOMPARE(log.lines, QStringList{expectedSignal});
        // The moved entry is the only one selected afterwards, found by its stored path.
        QCOMPARE(list.selectedItems().size(), 1);
        QCOMPARE(QFileInfo(list.selectedItems().first()->data(Qt::UserRole).toString()).baseName(),
                 QString("e%1").arg(from));
    }

    void foreignDragIsRefused()
    {
        DropList list;
        QVERIFY(showFilled(list, 3));
        SignalLog log(&list);

        QMimeData files;
        files.setUrls({QUrl::fromLocalFile(m_dir.path() + "/x.png")});
        files.setText("text");
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, &files, Qt::LeftButton, Qt::NoModifier);
        // Clearing the accepted flag first means isAccepted afterwards shows only what the handler
        // decided.
        enter.ignore();
        list.dragEnterEvent(&enter);
        QVERIFY(!enter.isAccepted());

        auto* own = list.model()->mimeData({list.model()->index(0, 0)});
        QDragEnterEvent ownEnter(QPoint(5, 5), Qt::MoveAction, own, Qt::LeftButton, Qt::NoModifier);
        ownEnter.ignore();
        list.dragEnterEvent(&ownEnter);
        QVERIFY(ownEnter.isAccepted());
        delete own;

        // Plain text is not the list's own format, so dropping it moves nothing and emits nothing.
        auto* copy = new QMimeData;
        copy->setText("text");
        drop(list, 0, 2, copy);
        QCOMPARE(order(list), QStringList({"e0", "e1", "e2"}));
        QVERIFY(log.lines.isEmpty());
    }

    void rotate_data()
    {
        QTest::addColumn<int>("angle");
        QTest::addColumn<QSize>("expected");
        QTest::addColumn<QString>("name");
        // 90 and -90 swap 100 x 50 to 50 x 100; 45 degrees needs about 100·0.707 + 50·0.707 ≈ 106
        // each way, within the one-pixel tolerance of 107.
        QTest::newRow("90") << 90 << QSize(50, 100) << "rot.png";
        QTest::newRow("-90") << -90 << QSize(50, 100) << "rot.png";
        QTest::newRow("180") << 180 << QSize(100, 50) << "rot.png";
        QTest::newRow("0") << 0 << QSize(100, 50) << "rot.png";
        QTest::newRow("45") << 45 << QSize(107, 107) << "rot.png";
        QTest::newRow("-90 jpeg") << -90 << QSize(50, 100) << "rot.jpg";
    }
    void rotate()
    {
        QFETCH(int, angle);
        QFETCH(QSize, expected);
        QFETCH(QString, name);
        ThumbnailListWidget list;
        QImage image(100, 50, QImage::Format_ARGB32);
        image.fill(Qt::white);
        // A single marked corner lets the 90-degree row check the direction of turning.
        image.setPixelColor(99, 0, Qt::red); // top-right corner
        const QString path = m_dir.path() + "/" + name;
        QVERIFY(image.save(path));
        list.addImage(path);
        // A second entry shows that rotating row 0 announces only that entry.
        list.addImage(writeImage(m_dir.path(), "other.png", 5, 5, Qt::blue));
        SignalLog log(&list);
        QVERIFY(list.rotateImage(0, angle));
        const QImage rotated(path);
        QVERIFY(qAbs(rotated.width() - expected.width()) <= 1);
        QVERIFY(qAbs(rotated.height() - expected.height()) <= 1);
        QCOMPARE(log.lines, QStringList{"selected:" + path});
        if (angle == 90) // clockwise on screen: the top-right corner goes bottom-right
            QCOMPARE(rotated.pixelColor(49, 99), QColor(Qt::red));
        if (angle == 45)
            QCOMPARE(rotated.pixelColor(0, 0).alpha(), 0);
    }

    void rotateIgnoresBadTargets()
    {
        ThumbnailListWidget list;
        // Row 0 has no file, and rows 1 and -1 do not exist; none of the three calls emits
        // anything.
        list.addImageFromQImage(QImage(5, 5, QImage::Format_RGB32));
        SignalLog log(&list);
        list.rotateImage(0, 90);
        list.rotateImage(1, 90);
        list.rotateImage(-1, 90);
        QVERIFY(log.lines.isEmpty());
    }

    // A file that cannot be rotated keeps every byte: no writer for its
    // format, or a result over the page size limit. Nothing is announced.
    void rotateRefusedKeepsTheFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("angle");
        // A 1 x 1 GIF: Qt reads GIF but cannot write it.
        QTest::newRow("gif") << "photo.gif"
                             << QByteArray::fromHex("47494638396101000100800000ff000000000021f90400000000002c"
                                                    "00000000010001000002024401003b")
                             << 90;
        // A JPEG behind a suffix that no writer knows.
        QTest::newRow("jpg.bak") << "photo.jpg.bak" << encoded(40, 20, "JPEG") << 90;
        // Turned by 45 degrees a 30000 x 10 picture needs 21220 x 21220 pixels.
        QTest::newRow("too large turned") << "thin.png" << encoded(30000, 10, "PNG") << 45;
    }
    void rotateRefusedKeepsTheFile()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(int, angle);
        const QString path = m_dir.path() + "/" + name;
        QFile file(path);
        // Writing the raw bytes lets the test compare them byte for byte after the refused
        // rotation.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        file.close();
        QVERIFY(!QImage(path).isNull());
        ThumbnailListWidget list;
        list.addImage(path);
        SignalLog log(&list);
        QVERIFY(!list.rotateImage(0, angle));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == bytes);
        // Filtering on the part before the first dot, e.g. "photo" for photo.jpg.bak, would also
        // catch any temporary file left beside it.
        QCOMPARE(filesIn(m_dir.path()).filter(name.section('.', 0, 0)), QStringList{name}); // no temporary left
        QVERIFY(log.lines.isEmpty());
        // The gif and jpg.bak rows share the stem "photo", so each row removes its file to keep
        // the next row's check to one name.
        QFile::remove(path);
    }

    // A page turned from portrait to landscape grows wider: the next entry
    // moves over rather than being overlapped.
    void rotatedEntryDoesNotOverlapTheNext()
    {
        ThumbnailListWidget list;
        list.resize(800, 200);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        list.addImage(writeImage(m_dir.path(), "tall.png", 100, 200, Qt::red));
        list.addImage(writeImage(m_dir.path(), "next.png", 100, 200, Qt::blue));
        QVERIFY(list.rotateImage(0, 90));
        // After turning, the 100 x 200 page is 200 x 100, so its cell is wider than the next one
        // and must not overlap it.
        QVERIFY(!list.visualItemRect(list.item(0)).intersects(list.visualItemRect(list.item(1))));
        QVERIFY(list.visualItemRect(list.item(0)).width() > list.visualItemRect(list.item(1)).width());
    }

    void updateThumbnailRefreshesIcon()
    {
        ThumbnailListWidget list;
        const QString path = writeImage(m_dir.path(), "u.png", 20, 20, Qt::red);
        list.addImage(path);
        // The file is rewritten in blue behind the list; updateThumbnail reloads it, and a path
        // that names no entry changes nothing and emits nothing.
        writeImage(m_dir.path(), "u.png", 20, 20, Qt::blue);
        SignalLog log(&list);
        list.updateThumbnail(path);
        list.updateThumbnail(m_dir.path() + "/nothere.png");
        const QImage icon = list.item(0)->icon().pixmap(20, 20).toImage();
        QCOMPARE(icon.pixelColor(10, 10), QColor(Qt::blue));
        QVERIFY(log.lines.isEmpty());

        // An empty path names no file: a document page keeps its picture.
        QImage page(20, 20, QImage::Format_RGB32);
        page.fill(Qt::green);
        list.addImageFromQImage(page);
        list.updateThumbnail(QString());
        QCOMPARE(list.item(1)->icon().pixmap(20, 20).toImage().pixelColor(10, 10), QColor(Qt::green));
    }

    void clickAnnouncesEntry()
    {
        ThumbnailListWidget list;
        const QStringList paths = fill(list, 2);
        list.addImageFromQImage(QImage(5, 5, QImage::Format_RGB32));
        SignalLog log(&list);
        // Clicking a file entry announces its path; clicking a page without a file announces an
        // empty path.
        list.onThumbnailClicked(list.item(1));
        list.onThumbnailClicked(list.item(2));
        QCOMPARE(log.lines, QStringList({"selected:" + paths[1], "selected:"}));
    }

    void contextMenu_data()
    {
        QTest::addColumn<bool>("onEntry");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<int>("remaining");
        // An empty choice presses Escape; the menu on an entry offers two actions, the menu on
        // empty space only the second of them.
        QTest::newRow("empty area, escape") << false << "" << 3;
        QTest::newRow("entry, escape") << true << "" << 3;
        QTest::newRow("entry, delete") << true << "删除选中图像" << 2;
        QTest::newRow("empty area, clear") << false << "清空所有" << 0;
    }
    void contextMenu()
    {
        QFETCH(bool, onEntry);
        QFETCH(QString, choice);
        QFETCH(int, remaining);
        ThumbnailListWidget list;
        QStringList paths;
        QVERIFY(showFilled(list, 3, &paths));
        list.setCurrentRow(1);
        const QPoint pos = onEntry ? list.visualItemRect(list.item(1)).center()
                                   : QPoint(list.viewport()->width() - 5, list.viewport()->height() - 5);
        QStringList seen;
        bool handled = false;
        // onContextMenu does not return until the menu closes, so this timer, firing inside that
        // wait, finds the popup, records its actions and presses a key.
        QTimer poll;
        poll.setInterval(20);
        connect(&poll, &QTimer::timeout, this, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu || handled)
                return;
            // Set before any key is pressed so a later tick that still sees the same menu does
            // nothing more.
            handled = true;
            for (QAction* a : menu->actions())
                seen << a->text();
            QAction* pick = nullptr;
            for (QAction* a : menu->actions())
                if (a->text() == choice)
                    pick = a;
            if (pick) {
                menu->setActiveAction(pick);
                QTest::keyClick(menu, Qt::Key_Return);
            } else {
                QTest::keyClick(menu, Qt::Key_Escape);
            }
        });
        poll.start();
        // A menu that nobody handled is closed after five seconds so the run cannot hang; handled
        // then fails the test.
        QTimer::singleShot(5000, [] { // never leave a menu open
            if (QWidget* w = QApplication::activePopupWidget())
                w->close();
        });
        list.onContextMenu(pos);
        QVERIFY(handled);
        QCOMPARE(seen, onEntry ? QStringList({"删除选中图像", "清空所有"}) : QStringList({"清空所有"}));
        QCOMPARE(list.count(), remaining);
        // Neither deleting nor clearing from the menu removes the user's files.
        for (const QString& p : paths)
            QVERIFY(QFile::exists(p));
    }
};

QTEST_MAIN(TestThumbnailList)
#include "tst_thumbnaillist.moc"
