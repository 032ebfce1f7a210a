/*
 * Drives the picture editor view through its public slots and synthetic mouse, wheel and print
 * calls, and checks loading, saving, zooming, scrolling, the selection tools, the drawing tools,
 * the corrections and the warnings. Each private slot of ImageViewTest is one Qt Test case, run
 * against the fixture's m_view and its temporary folder m_dir. Pictures are written to disk with
 * writeImage and loaded back, so the view's own file loading is used. Most cases show the view at
 * scale one first, so the expected rectangles can be written in picture pixels. Results are read
 * back from the view's undo stack, scene items, wand mask, control markers and transform, and
 * signal order is checked with QSignalSpy or recording lambdas.
 */
#include "TestImageView.h"
#include "tests/LockedFolder.h"

#include "editor/CheckerboardGraphicsScene.h"
#include "editor/CorrectionCommands.h"

#include <QBuffer>
#include <QDir>
#include <QGraphicsEllipseItem>
#include <QGraphicsPathItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QMessageBox>
#include <QPainter>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Returns an image of the given size filled with one colour. The default ARGB32 format keeps an
// alpha channel; cases that compare against an opaque result pass RGB32 instead.
QImage solidImage(QSize size, QColor color, QImage::Format format = QImage::Format_ARGB32)
{
    QImage image(size, format);
    image.fill(color);
    return image;
}

// Splits a path into its subpath polygons and returns the bounding rectangle of each one, in path
// order, so that a selection made of several separate parts can be compared as a plain list of
// rectangles.
QList<QRectF> subpathBounds(const QPainterPath& path)
{
    QList<QRectF> bounds;
    for (const QPolygonF& polygon : path.toSubpathPolygons())
        bounds.append(polygon.boundingRect());
    return bounds;
}

} // namespace

// Qt Test runs each private slot below as one case. A slot whose name ends in _data supplies the
// rows for the slot with the same name minus that suffix, so the names of each pair must stay in
// step.
class ImageViewTest : public ImageViewFixture
{
    Q_OBJECT

private slots:
    void loadEmitsInOrderAndResetsState();
    void loadOfEmptyPathGivesNullImage();
    void openKeepsTheListEntryPath();
    void pictureOverPageLimitIsRefused();
    void rotationOverPageLimitIsRefused();
    void saveAsToUnwritableTargetFails_data();
    void saveAsToUnwritableTargetFails();
    void acceptWithoutWriterKeepsTheFile_data();
    void acceptWithoutWriterKeepsTheFile();
    void saveInPlace_data();
    void saveInPlace();
    void zoomStopsAtItsLimits();
    void zoomModeClicks();
    void zoomClickKeepsPointUnderPointer();
    void wheelCentresWidePicture();
    void handModeDragScrolls();
    void wheelScalesWithoutTouchingZoomLevel();
    void checkerboardStartsAtExposedCorner();
    void printPlacesPictureAtTopLeftOfMargins();
    void printPreviewOpensAndCloses();

    void rectangleDragSelectsBoundingRect();
    void rectangleClickWithoutMoveSelectsEmptyRect();
    void resizeKeepsSelectionOverItsPixels();
    void lassoBuildsAndClosesPolygon();
    void controlPointsRunPerspectiveCorrection();
    void controlPointsNeedAnImage();
    void setModeKeepsSelection();
    void invertRectangleGivesFourBands();
    void invertPathSubtractsFromScene();
    void penClickIsOneUndoStep();
    void strokeInterruptedByLoadIsDropped();
    void editsAfterCropLandWhereMarked();
    void eraserPaintsOpaqueWhiteSquareCaps();
    void wandSelectsAndSwitchesToHandMode();
    void wandOutsidePictureMarksNothing();
    void warningsOfGuardedOperations_data();
    void warningsOfGuardedOperations();
    void realWarningBoxHasTitleAndText();
};

// The 400 x 300 picture in a 200 x 150 viewport fits at 0.5 (200 / 400 = 150 / 300). The second
// load has to bring the transform back to that scale after the zoom click has changed it.
void ImageViewTest::loadEmitsInOrderAndResetsState()
{
    const QString path = writeImage("page.png", solidImage({400, 300}, Qt::darkGreen));
    m_view->resize(200, 150);
    m_view->show();

    QStringList order;
    QSize pixmapSeenOnChange;
    // Each lambda appends its signal's name, which records the emission order. The imageChanged
    // handler also reads the pixmap size at that moment, to prove that the pixmap is already
    // replaced when the signal goes out.
    connect(m_view, &ImageView::beginBusy, this, [&] { order << "beginBusy"; });
    connect(m_view, &ImageView::imageChanged, this, [&] {
        order << "imageChanged";
        pixmapSeenOnChange = m_view->pixmapItem()->pixmap().size();
    });
    connect(m_view, &ImageView::newImageLoaded, this, [&] { order << "newImageLoaded"; });
    connect(m_view, &ImageView::endBusy, this, [&] {
        order << "endBusy";
        QCOMPARE(m_view->m_undoStack.count(), 0); // resetStatus ran before the end
    });

    m_view->loadImage(path);
    QCOMPARE(order, QStringList({"beginBusy", "imageChanged", "newImageLoaded", "endBusy"}));
    QCOMPARE(pixmapSeenOnChange, QSize(400, 300));

    // Leave state behind: an edit, a selection, zoom, wand mask, control points.
    m_view->setMode(ImageView::SelectRectMode);
    mouse::drag(*m_view, {10, 10}, {40, 40});
    m_view->rotateImage(0);
    m_view->setMode(ImageView::ViewZoomMode);
    mouse::click(*m_view, {20, 20});
    m_view->setMode(ImageView::SelectMagicMode);
    mouse::click(*m_view, {20, 20});
    m_view->setMode(ImageView::ManualCorrectionMode);
    mouse::click(*m_view, {5, 5});
    QVERIFY(m_view->m_undoStack.count() > 0);
    QVERIFY(m_view->selectionItem());
    QVERIFY(!m_view->maskImage().isNull());
    QVERIFY(!m_view->controlItems().isEmpty());
    QVERIFY(m_view->zoomLevel() != 1.0);

    // The reload must emit the same four signals again and drop every item except the pixmap,
    // while the zoom level goes back to 1.0 and the fitted scale to 0.5.
    order.clear();
    m_view->loadImage(path);
    QCOMPARE(order.size(), 4);
    QCOMPARE(m_view->m_undoStack.count(), 0);
    QCOMPARE(m_view->zoomLevel(), 1.0);
    QCOMPARE(m_view->transform().m11(), 0.5);
    QCOMPARE(m_view->transform().m22(), 0.5);
    QCOMPARE(m_view->sceneRect(), QRectF(0, 0, 400, 300));
    QCOMPARE(m_view->pixmapItem()->pos(), QPointF(0, 0));
    QVERIFY(!m_view->selectionItem());
    QVERIFY(m_view->controlItems().isEmpty());
    QVERIFY(m_view->points().isEmpty());
    QVERIFY(m_view->maskImage().isNull());
    QCOMPARE(m_view->mode(), int(ImageView::ManualCorrectionMode)); // a load keeps the mode
    QCOMPARE(m_view->scene()->items().size(), 1);                    // only the picture is left
    QCOMPARE(m_view->filePath(), path);
}

// The transform is saved after a real load, so the later comparison can show that loading nothing
// leaves the fitted scale alone instead of fitting a null picture.
void ImageViewTest::loadOfEmptyPathGivesNullImage()
{
    m_view->loadImage(writeImage("a.png", solidImage({50, 40}, Qt::red)));
    const QTransform fitted = m_view->transform();

    QSignalSpy changed(m_view, &ImageView::imageChanged);
    QSignalSpy saved(m_view, &ImageView::imageSaved);
    m_view->loadImage(QString());
    QCOMPARE(changed.count(), 1);
    QVERIFY(m_view->image().isNull());
    QVERIFY(m_view->pixmapItem()->pixmap().isNull());
    QVERIFY(m_view->filePath().isEmpty());
    QCOMPARE(m_view->transform(), fitted); // a null picture is not scaled

    // Saving with no picture and no path fails, but imageSaved is still emitted once, with an
    // empty path, so a listener always learns how the save ended.
    QVERIFY(!m_view->saveImage());
    QCOMPARE(saved.count(), 1);
    QCOMPARE(saved.at(0).at(0).toString(), QString());

    // An unreadable file behaves the same, but its path is remembered.
    const QString junk = m_dir->filePath("junk.png");
    QFile file(junk);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not a picture");
    file.close();
    m_view->loadImage(junk);
    QVERIFY(m_view->image().isNull());
    QCOMPARE(m_view->filePath(), junk);
}

// openImage replaces the picture but keeps the path of the list entry. A later save therefore
// writes the opened 25 x 15 blue picture over entry.png, and a reload reads that written file
// back.
void ImageViewTest::openKeepsTheListEntryPath()
{
    const QString entry = writeImage("entry.png", solidImage({30, 20}, Qt::red));
    const QString other = writeImage("other.png", solidImage({25, 15}, Qt::blue));
    m_view->loadImage(entry);
    m_view->openImage(other);
    QCOMPARE(m_view->filePath(), entry);
    QCOMPARE(m_view->image().size(), QSize(25, 15));

    QSignalSpy saved(m_view, &ImageView::imageSaved);
    QVERIFY(m_view->saveImage());
    QCOMPARE(saved.at(0).at(0).toString(), entry);
    const QImage written(entry);
    QCOMPARE(written.size(), QSize(25, 15));
    QCOMPARE(written.pixelColor(3, 3), QColor(Qt::blue));

    // A reload drops the opened picture and the history.
    m_view->rotateImage(90);
    m_view->reloadImage();
    QCOMPARE(m_view->image().size(), QSize(25, 15));
    QCOMPARE(m_view->m_undoStack.count(), 0);
}

void ImageViewTest::pictureOverPageLimitIsRefused()
{
    // 16001 x 16000 is just over 256 MP; as a 1-bit PNG it is small on disk and cheap to
    // decode, so without the bound it would load (and become a pixmap of 1 GB).
    QImage huge(16001, 16000, QImage::Format_Mono);
    huge.fill(0);
    const QString path = writeImage("huge.png", huge);
    huge = QImage();

    QSignalSpy changed(m_view, &ImageView::imageChanged);
    QSignalSpy loaded(m_view, &ImageView::newImageLoaded);
    // 16001 x 16000 = 256,016,000 pixels. The expected debug line must match exactly, or Qt Test
    // reports it as an unexpected message.
    QTest::ignoreMessage(QtDebugMsg, qPrintable("Picture of 16001 x 16000 pixels is over the page limit: " + path));
    m_view->loadImage(path);
    QVERIFY(m_view->image().isNull());
    QVERIFY(m_view->pixmapItem()->pixmap().isNull());
    QCOMPARE(m_view->filePath(), path); // as for an unreadable file
    QCOMPARE(changed.count(), 1);
    QCOMPARE(loaded.count(), 1);
}

void ImageViewTest::rotationOverPageLimitIsRefused()
{
    // A strip of 22700 x 1 turned by 45 degrees needs a canvas of about 16052 x 16052 (258 MP).
    m_view->resize(200, 150);
    m_view->show();
    // A 22700 x 1 strip has only 22700 pixels, so it loads well under the limit. Only the
    // 45-degree canvas, about 22700 x cos 45 + 1 x sin 45 ≈ 16052 on each side, crosses it.
    m_view->loadImage(writeImage("strip.png", solidImage({22700, 1}, Qt::red)));
    m_view->setMode(ImageView::SelectRectMode);
    mouse::drag(*m_view, {10, 10}, {40, 40});
    QGraphicsItem* selection = m_view->selectionItem();
    QVERIFY(selection);

    // The pattern accepts any width and height from 16050 to 16059, so small differences in how
    // the rotated size is rounded do not break the test.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Rotation refused: the picture would be 1605\\d x 1605\\d pixels"));
    m_view->rotateImage(45);
    QCOMPARE(m_view->image().size(), QSize(22700, 1));
    QCOMPARE(m_view->m_undoStack.count(), 0);
    QCOMPARE(m_view->selectionItem(), selection); // refused before anything changed

    // A quarter turn only swaps the sides to 1 x 22700. The pixel count stays the same, so that
    // rotation is allowed.
    m_view->rotateImage(90); // a quarter turn fits
    QCOMPARE(m_view->image().size(), QSize(1, 22700));
}

// Three targets that cannot receive the picture: a suffix with no image writer, a path under
// folders that do not exist, and a named pipe that stands where the file would go.
void ImageViewTest::saveAsToUnwritableTargetFails_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("pipe");
    QTest::newRow("unknown suffix") << "picture.xyz" << false;
    QTest::newRow("missing folder") << "no/such/folder/picture.png" << false;
    QTest::newRow("a pipe, not a file") << "pipe.png" << true;
}

void ImageViewTest::saveAsToUnwritableTargetFails()
{
    QFETCH(QString, name);
    QFETCH(bool, pipe);
    m_view->loadImage(writeImage("a.png", solidImage({10, 10}, Qt::red)));
    const QString target = m_dir->filePath(name);
    if (pipe)
        QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
    QSignalSpy saved(m_view, &ImageView::imageSaved);
    QVERIFY(!m_view->saveImageAs(target));
    QCOMPARE(saved.count(), 1);
    QCOMPARE(saved.at(0).at(0).toString(), target);
    // For the pipe, QFileInfo::isFile stays false because the name is still a FIFO. For the other
    // two rows, no file was created at all.
    QCOMPARE(QFileInfo(target).isFile(), false); // the pipe is still there, not replaced
}

void ImageViewTest::acceptWithoutWriterKeepsTheFile_data()
{
    // A 2 x 2 GIF: Qt reads GIF but has no writer for it.
    static const char gif[] =
        "GIF89a\x02\x00\x02\x00\x80\x00\x00\x00\x00\xff\xff\xff\xff"
        ",\x00\x00\x00\x00\x02\x00\x02\x00\x00\x02\x03\x44\x5c\x0a\x00;";
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    // The JPEG bytes are encoded in memory here, so the row can write them under a name whose last
    // suffix has no writer.
    QVERIFY(solidImage({40, 30}, Qt::darkCyan).save(&buffer, "JPEG"));

    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("GIF from the open dialog's filter") << "scan.gif" << QByteArray(gif, sizeof gif - 1);
    QTest::newRow("JPEG under a backup name") << "photo.jpg.bak" << jpeg;
}

void ImageViewTest::acceptWithoutWriterKeepsTheFile()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    const QString path = m_dir->filePath(name);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();

    m_view->loadImage(path);
    // Loading goes by content: both files decode, even though the first has no writer and the
    // second has a suffix Qt does not know.
    QVERIFY(!m_view->image().isNull()); // read by its content
    m_view->rotateImage(90);
    QSignalSpy saved(m_view, &ImageView::imageSaved);
    // After a rotation the save must fail, still report the path once through imageSaved, and
    // leave the original bytes untouched, with no temporary or side file left in the folder.
    QVERIFY(!m_view->saveImage());
    QCOMPARE(saved.count(), 1);
    QCOMPARE(saved.at(0).at(0).toString(), path);

    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), bytes);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList({name})); // nothing left beside it
}

void ImageViewTest::saveInPlace_data()
{
    QTest::addColumn<bool>("diskFull");
    QTest::newRow("with room") << false;
    QTest::newRow("on a full disk") << true;
}

// A picture in a folder where nothing new can be made is saved in place; a
// save that fails on a full disk leaves the file's bytes as they were.
void ImageViewTest::saveInPlace()
{
    // Everything below runs under the locked-folder setup. The case is skipped when the platform
    // lets new files appear in a folder whose mode forbids it.
    QV_RUN_IN_LOCKED_FOLDER();
    QFETCH(bool, diskFull);
    const QByteArray original = LockedFolder::greyPagePng(120, 80);
    const QString path = LockedFolder::lockedFile("page.png", original);
    if (path.isEmpty())
        QSKIP("a folder's mode does not keep new files out here");
    m_view->loadImage(path);
    m_view->rotateImage(90);
    if (diskFull)
        QVERIFY(LockedFolder::fillDisk());
    // Rotating the 120 x 80 page by 90 degrees makes it 80 x 120. The save succeeds only with room
    // on the disk, and either way the folder still holds just page.png.
    QCOMPARE(m_view->saveImage(), !diskFull);
    QCOMPARE(QDir(QFileInfo(path).path()).entryList(QDir::Files), QStringList{"page.png"});
    if (diskFull)
        QCOMPARE(LockedFolder::contentOf(path), original);
    else
        QCOMPARE(QImage(path).size(), QSize(80, 120));
}

void ImageViewTest::zoomStopsAtItsLimits()
{
    m_view->loadImage(writeImage("a.png", solidImage({100, 100}, Qt::red)));
    QSignalSpy zoomed(m_view, &ImageView::zoomChanged);
    // From 1.0, 24 steps of 1.1 reach about 9.85 and the 25th would give 10.83, so the level must
    // be clamped to exactly 10.0. The bound of 100 steps keeps a broken clamp from looping
    // forever.
    for (int i = 0; i < 100 && m_view->zoomLevel() < 10.0; ++i)
        m_view->zoomBy(1.1);
    QCOMPARE(m_view->zoomLevel(), 10.0);
    // The transform's scale equals the zoom level, not the fitted scale multiplied by it, so after
    // the clamp m11 reads exactly 10.0.
    QCOMPARE(m_view->transform().m11(), 10.0);
    const int steps = zoomed.count();
    QCOMPARE(zoomed.last().at(0).toDouble(), 10.0);
    // At the limit a further zoom must not emit zoomChanged, which is why the count is compared
    // before and after.
    m_view->zoomBy(1.1);
    QCOMPARE(zoomed.count(), steps);

    // Going down from 10.0 by 0.9 needs 44 steps to reach 0.1 or below (0.9^44 ≈ 0.0097), and the
    // last one is clamped to exactly 0.1.
    for (int i = 0; i < 100 && m_view->zoomLevel() > 0.1; ++i)
        m_view->zoomBy(0.9);
    QCOMPARE(m_view->zoomLevel(), 0.1);
    const int down = zoomed.count();
    m_view->zoomBy(0.9);
    QCOMPARE(zoomed.count(), down);
    QCOMPARE(m_view->zoomLevel(), 0.1);
}

void ImageViewTest::zoomModeClicks()
{
    showAtScaleOne(*m_view, writeImage("a.png", solidImage({200, 150}, Qt::red)), {200, 150});
    m_view->setMode(ImageView::ViewZoomMode);
    QSignalSpy zoomed(m_view, &ImageView::zoomChanged);

    // In zoom mode the left button multiplies the level by 1.1 and the right button by 0.9. The
    // middle button changes nothing and emits nothing, so the two clicks above give exactly two
    // zoomChanged signals.
    mouse::click(*m_view, {50, 50}, Qt::LeftButton);
    QCOMPARE(m_view->zoomLevel(), 1.1);
    mouse::click(*m_view, {50, 50}, Qt::RightButton);
    QCOMPARE(m_view->zoomLevel(), 1.1 * 0.9);
    mouse::click(*m_view, {50, 50}, Qt::MiddleButton);
    QCOMPARE(m_view->zoomLevel(), 1.1 * 0.9);
    QCOMPARE(zoomed.count(), 2);
}

void ImageViewTest::zoomClickKeepsPointUnderPointer()
{
    m_view->resize(200, 150);
    m_view->show();
    m_view->loadImage(writeImage("a.png", solidImage({400, 300}, Qt::red))); // fitted at 0.5
    m_view->setMode(ImageView::ViewZoomMode);

    // Each click leaves room to scroll, so the point can stay where it was.
    const QList<QPair<QPoint, Qt::MouseButton>> clicks = {
        {{150, 40}, Qt::LeftButton}, {{30, 120}, Qt::LeftButton},
        {{100, 75}, Qt::LeftButton}, {{170, 20}, Qt::RightButton}};
    // For each click, the scene point under the pointer is mapped before and after and may move by
    // at most one pixel. The first click already sets the scale to 1.1, larger than the fitted
    // 0.5, so there is room to scroll.
    for (const auto& click : clicks) {
        const QPointF before = m_view->mapToScene(click.first);
        mouse::click(*m_view, click.first, click.second);
        const QPointF after = m_view->mapToScene(click.first);
        QVERIFY2(qAbs(after.x() - before.x()) <= 1 && qAbs(after.y() - before.y()) <= 1,
                 qPrintable(QString("(%1, %2) moved to (%3, %4) at zoom %5")
                                .arg(before.x()).arg(before.y()).arg(after.x()).arg(after.y())
                                .arg(m_view->zoomLevel())));
    }
    // The zoom level starts at 1.0 after the load, even though the picture is shown at 0.5. Three
    // left clicks and one right click therefore give 1.1 x 1.1 x 1.1 x 0.9 ≈ 1.198.
    QCOMPARE(m_view->zoomLevel(), 1.1 * 1.1 * 1.1 * 0.9);
}

void ImageViewTest::wheelCentresWidePicture()
{
    m_view->resize(200, 150);
    m_view->show();
    m_view->loadImage(writeImage("wide.png", solidImage({400, 100}, Qt::red))); // fitted at 0.5

    auto wheelUp = [&] {
        // A vertical delta of +120 is one wheel notch up. The event is sent to the viewport, which
        // is where QGraphicsView receives wheel input.
        QWheelEvent event(QPointF(20, 20), m_view->viewport()->mapToGlobal(QPoint(20, 20)), QPoint(),
                          QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(m_view->viewport(), &event);
    };
    // Viewport column of the picture's middle, against the viewport's middle at 100.
    auto middleColumn = [&] { return m_view->viewportTransform().map(QPointF(200, 0)).x(); };

    // The 400 x 100 picture is fitted at 0.5 to 200 x 50. After three wheel steps of 1.15 it is
    // about 0.76, or 304 x 76: wider than the view, but still shorter than it. Moving the scroll
    // bar to its end between steps checks that the wheel centres the picture again instead of
    // keeping the scrolled position.
    for (int step = 0; step < 3; ++step) {
        const int vertical = m_view->verticalScrollBar()->value();
        wheelUp();
        QVERIFY2(qAbs(middleColumn() - 100) <= 1, qPrintable(QString::number(middleColumn())));
        QCOMPARE(m_view->verticalScrollBar()->value(), vertical);
        m_view->horizontalScrollBar()->setValue(m_view->horizontalScrollBar()->maximum()); // look away
    }
    QVERIFY(m_view->horizontalScrollBar()->maximum() > 0); // wider than the view by now
}

void ImageViewTest::handModeDragScrolls()
{
    showAtScaleOne(*m_view, writeImage("a.png", solidImage({200, 150}, Qt::red)), {200, 150});
    // Zooming by 3 shows the 200 x 150 picture at 600 x 450, which gives both scroll bars room
    // past the value 100.
    m_view->zoomBy(3.0);
    m_view->horizontalScrollBar()->setValue(100);
    m_view->verticalScrollBar()->setValue(100);
    m_view->setMode(ImageView::HandViewMode);
    // The drag mode is ScrollHandDrag only while the button is held; the release sets it back to
    // NoDrag.
    mouse::press(*m_view, {100, 100});
    QCOMPARE(m_view->dragMode(), QGraphicsView::ScrollHandDrag);
    mouse::move(*m_view, {70, 60});
    // Dragging from (100, 100) to (70, 60) moves the content by (-30, -40), so the scroll bars
    // rise from 100 to 130 and 140.
    mouse::release(*m_view, {70, 60});
    QCOMPARE(m_view->horizontalScrollBar()->value(), 130);
    QCOMPARE(m_view->verticalScrollBar()->value(), 140);
    QCOMPARE(m_view->dragMode(), QGraphicsView::NoDrag);
}

void ImageViewTest::wheelScalesWithoutTouchingZoomLevel()
{
    showAtScaleOne(*m_view, writeImage("a.png", solidImage({200, 150}, Qt::red)), {200, 150});
    QSignalSpy zoomed(m_view, &ImageView::zoomChanged);

    auto wheel = [&](int deltaY) {
        const double before = m_view->transform().m11();
        QWheelEvent event(QPointF(50, 50), m_view->viewport()->mapToGlobal(QPoint(50, 50)), QPoint(),
                          QPoint(0, deltaY), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(m_view->viewport(), &event);
        return m_view->transform().m11() / before;
    };

    // One notch up multiplies the scale by 1.15 and one notch down divides by it. A zero delta is
    // handled like a notch down, so the third call also gives 1 / 1.15.
    QVERIFY(qFuzzyCompare(wheel(120), 1.15));
    QVERIFY(qFuzzyCompare(wheel(-120), 1.0 / 1.15));
    QVERIFY(qFuzzyCompare(wheel(0), 1.0 / 1.15));
    // Wheel scaling changes only the transform. The zoom level stays 1.0 and zoomChanged is never
    // emitted.
    QCOMPARE(m_view->zoomLevel(), 1.0);
    QCOMPARE(zoomed.count(), 0);

    // The next zoom click starts again from the zoom level and replaces the wheel's scaling.
    m_view->zoomBy(1.1);
    QCOMPARE(m_view->transform().m11(), 1.1);
}

void ImageViewTest::checkerboardStartsAtExposedCorner()
{
    CheckerboardGraphicsScene scene;
    scene.setSceneRect(0, 0, 1000, 1000);
    QImage target(30, 30, QImage::Format_RGB32);
    target.fill(Qt::black);
    {
        QPainter painter(&target);
        // The scene's source rectangle starts at (3, 4) and is drawn onto the 30 x 30 target at
        // its origin, so the target shows the background as exposed from that corner.
        scene.render(&painter, QRectF(0, 0, 30, 30), QRectF(3, 4, 30, 30));
    }
    // Cells of 10 begin at the exposed corner (3, 4): the first is white, its neighbours grey.
    QCOMPARE(target.pixelColor(0, 0), QColor(Qt::white));
    QCOMPARE(target.pixelColor(9, 9), QColor(Qt::white));
    QCOMPARE(target.pixelColor(10, 0), QColor(Qt::lightGray));
    QCOMPARE(target.pixelColor(0, 10), QColor(Qt::lightGray));
    // Cells are 10 pixels: the cell at (1, 1) has an even index sum and is white, and (25, 15)
    // falls in cell (2, 1), which is odd and grey.
    QCOMPARE(target.pixelColor(10, 10), QColor(Qt::white));
    QCOMPARE(target.pixelColor(25, 15), QColor(Qt::lightGray));
}

void ImageViewTest::printPlacesPictureAtTopLeftOfMargins()
{
    // mutool turns the printed PDF into a PNG so the ink position can be measured. Without it the
    // case is skipped rather than failed.
    const QString mutool = QStandardPaths::findExecutable("mutool");
    if (mutool.isEmpty())
        QSKIP("mutool is needed to read the printed PDF back");

    // Wider than tall: fills the printable width and leaves space at the bottom.
    m_view->loadImage(writeImage("wide.png", solidImage({300, 100}, Qt::black, QImage::Format_RGB32)));

    const QString pdf = m_dir->filePath("print.pdf");
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    printer.setPageOrientation(QPageLayout::Portrait);
    printer.setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter);
    printer.setFullPage(false);
    printer.setPageSize(QPageSize(QPageSize::A4));
    // The print slot is called directly with a PDF printer, so no print dialog is involved.
    m_view->onPaintRequested(&printer);

    const int dpi = 50;
    const QString png = m_dir->filePath("print.png");
    QProcess render;
    // Draws only page 1 at 50 dpi, quietly, into print.png. A run longer than 30 s or a non-zero
    // exit fails the case.
    render.start(mutool, {"draw", "-q", "-r", QString::number(dpi), "-o", png, pdf, "1"});
    QVERIFY(render.waitForFinished(30000));
    QCOMPARE(render.exitCode(), 0);
    const QImage page(png);
    QVERIFY(!page.isNull());

    QRect ink;
    // The rectangle that joins every pixel darker than mid grey is the printed picture, since the
    // rest of the page is white.
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            if (qGray(page.pixel(x, y)) < 128)
                ink |= QRect(x, y, 1, 1);

    // At 50 dpi one millimetre is about 1.969 pixels. A4 is 210 mm wide, so with 20 mm margins on
    // each side the printable width is 170 mm (about 334.6 px). The 3:1 picture is then about 56.7
    // mm (111.5 px) tall, with its corner at 20 mm (39.4 px) from the top left. Each side is
    // allowed 2 pixels of rounding.
    const double mm = dpi / 25.4;
    const QRectF expected(20 * mm, 20 * mm, 170 * mm, 170 * mm / 3);
    QVERIFY2(qAbs(ink.left() - expected.left()) <= 2, qPrintable(QString::number(ink.left())));
    QVERIFY2(qAbs(ink.top() - expected.top()) <= 2, qPrintable(QString::number(ink.top())));
    QVERIFY2(qAbs(ink.width() - expected.width()) <= 2, qPrintable(QString::number(ink.width())));
    QVERIFY2(qAbs(ink.height() - expected.height()) <= 2, qPrintable(QString::number(ink.height())));
}

void ImageViewTest::printPreviewOpensAndCloses()
{
    m_view->loadImage(writeImage("a.png", solidImage({30, 20}, Qt::black)));
    QString title;
    // printImage runs the preview as a modal loop and only returns once it closes, so this timer
    // fires inside that loop to find and close the dialog.
    QTimer closer;
    closer.setInterval(20);
    int ticks = 0;
    connect(&closer, &QTimer::timeout, this, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        // The dialog is closed as soon as its title matches. After 250 ticks of 20 ms, whatever
        // modal is open is closed anyway, and its other title then fails the comparison.
        if (modal && (modal->windowTitle() == "打印预览" || ++ticks > 250)) { // bounded: about 5 s
            title = modal->windowTitle();
            modal->close();
        }
    });
    closer.start();
    m_view->printImage();
    closer.stop();
    QCOMPARE(title, QString("打印预览"));
}

void ImageViewTest::rectangleDragSelectsBoundingRect()
{
    showAtScaleOne(*m_view, writeImage("a.png", solidImage({200, 150}, Qt::red)), {200, 150});
    m_view->setMode(ImageView::SelectRectMode);

    mouse::press(*m_view, {10, 20});
    mouse::move(*m_view, {30, 40});
    // During the drag the item shows the previous selection (none yet: a null rectangle).
    auto* during = qgraphicsitem_cast<QGraphicsRectItem*>(m_view->selectionItem());
    QVERIFY(during);
    QCOMPARE(during->rect(), QRectF());
    mouse::move(*m_view, {49, 59});
    mouse::release(*m_view, {49, 59});

    auto* item = qgraphicsitem_cast<QGraphicsRectItem*>(m_view->selectionItem());
    QVERIFY(item);
    // The end pixel is included: from (10, 20) to (49, 59) is 49 - 10 + 1 = 40 pixels wide and
    // tall.
    QCOMPARE(item->rect(), QRectF(10, 20, 40, 40));
    QCOMPARE(item->brush().color(), QColor(0, 0, 255, 100));
    QCOMPARE(item->brush().style(), Qt::SolidPattern);
    QCOMPARE(item->zValue(), 1.0);
    // Two items mean the pixmap plus one selection. Starting a new selection replaces the old item
    // rather than adding another.
    QCOMPARE(m_view->scene()->items().size(), 2);

    // Dragging up and left gives the same normalised rectangle.
    mouse::drag(*m_view, {49, 59}, {10, 20});
    item = qgraphicsitem_cast<QGraphicsRectItem*>(m_view->selectionItem());
    QCOMPARE(item->rect(), QRectF(10, 20, 40, 40));
    QCOMPARE(m_view->scene()->items().size(), 2);
}

void ImageViewTest::rectangleClickWithoutMoveSelectsEmptyRect()
{
    showAtScaleOne(*m_view, writeImage("a.png", solidImage({200, 150}, Qt::red)), {200, 150});
    m_view->setMode(ImageView::SelectRectMode);
    mouse::click(*m_view, {30, 30});
    auto* item = qgraphicsitem_cast<QGraphicsRectItem*>(m_view->selectionItem());
    QVERIFY(item);
    // A click without a move still creates a rectangle item, but its rectangle is empty.
    QVERIFY(item->rect().isEmpty());
}

void ImageViewTest::resizeKeepsSelectionOverItsPixels()
{
    showAtScaleOne(*m_view, writeImage("a.png", solidImage({200, 150}, Qt::red)), {200, 150});
    m_view->setMode(ImageView::SelectRectMode);
    mouse::drag(*m_view, {10, 10}, {29, 29});
    // Zooming and resizing change the transform and the viewport only. The selection item stays in
    // scene coordinates, so it keeps covering the same 20 x 20 picture pixels.
    m_view->zoomBy(2.0);
    m_view->resize(260, 190);
    auto* selection = qgraphicsitem_cast<QGraphicsRectItem*>(m_view->selectionItem());
    QCOMPARE(selection->mapRectToScene(selection->rect()), QRectF(10, 10, 20, 20));
}

void ImageViewTest::lassoBuildsAndClosesPolygon()
{
    showAtScaleOne(*m_view, writeImage("a.png", solidImage({200, 150}, Qt::red)), {200, 150});
    m_view->setMode(ImageView::LassoMode);

    mouse::click(*m_view, {10, 10}, Qt::RightButton); // no point yet: nothing
    QVERIFY(!m_view->selectionItem());
    QCOMPARE(m_view->mode(), int(ImageView::LassoMode));

    // The first point is only stored; an item appears once there are two points, as a path of two
    // elements.
    mouse::click(*m_view, {10, 10});
    QVERIFY(!m_view->selectionItem());
    mouse::click(*m_view, {100, 10});
    auto* path = qgraphicsitem_cast<QGraphicsPathItem*>(m_view->selectionItem());
    QVERIFY(path);
    QCOMPARE(path->path().elementCount(), 2);
    QCOMPARE(path->brush().style(), Qt::BDiagPattern);
    QCOMPARE(path->brush().color(), QColor(Qt::blue));
    QCOMPARE(path->zValue(), 1.0);

    // A move adds a rubber-band element that follows the pointer, which is why the count becomes 3
    // and the last element is the pointer position.
    mouse::move(*m_view, {100, 80});
    QCOMPARE(path->path().elementCount(), 3);
    QCOMPARE(QPointF(path->path().elementAt(2)), QPointF(100, 80));

    mouse::click(*m_view, {100, 80});
    // The pen colour is changed before the closing click, and the closed path then carries green,
    // which shows that the pen is read when the lasso closes.
    m_view->pen().setColor(Qt::green);
    // Closing with the right button does not add the click position: the path gets its three
    // points plus the first point again, four elements in all, and the mode goes back to the
    // default.
    mouse::click(*m_view, {50, 50}, Qt::RightButton);
    path = qgraphicsitem_cast<QGraphicsPathItem*>(m_view->selectionItem());
    QVERIFY(path);
    const QPainterPath closed = path->path();
    QCOMPARE(closed.elementCount(), 4);
    QCOMPARE(QPointF(closed.elementAt(3)), QPointF(10, 10)); // ends on the first point
    QCOMPARE(path->pen().color(), QColor(Qt::green));
    QCOMPARE(m_view->mode(), int(ImageView::DefaultViewMode));
    QVERIFY(m_view->points().isEmpty());
    QCOMPARE(m_view->scene()->items().size(), 2);
}

void ImageViewTest::controlPointsRunPerspectiveCorrection()
{
    showAtScaleOne(*m_view, writeImage("a.png", solidImage({200, 150}, Qt::gray)), {200, 150});
    m_view->setMode(ImageView::ManualCorrectionMode);

    // Any mouse button places a marker. The four clicks are out of corner order on purpose, to
    // show that the command sorts them.
    const QList<QPoint> clicks = {{180, 140}, {20, 10}, {15, 135}, {190, 12}};
    const Qt::MouseButton buttons[] = {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton, Qt::LeftButton};
    for (int i = 0; i < 3; ++i) {
        mouse::click(*m_view, clicks[i], buttons[i]);
        QCOMPARE(m_view->controlItems().size(), i + 1);
        QCOMPARE(m_view->m_undoStack.count(), 0);
    }
    QGraphicsEllipseItem* marker = m_view->controlItems().first();
    // Each marker is a 10 x 10 red circle centred on its click, so (180, 140) gives (175, 135, 10,
    // 10).
    QCOMPARE(marker->rect(), QRectF(175, 135, 10, 10));
    QCOMPARE(marker->brush().color(), QColor(Qt::red));

    QSignalSpy changed(m_view, &ImageView::imageChanged);
    // The fourth marker exists as soon as the button goes down; the correction runs only on the
    // release.
    mouse::press(*m_view, clicks[3], buttons[3]);
    QCOMPARE(m_view->controlItems().size(), 4);
    mouse::release(*m_view, clicks[3], buttons[3]);

    QCOMPARE(m_view->m_undoStack.count(), 1);
    QCOMPARE(changed.count(), 1);
    auto* command = dynamic_cast<const ManualCorrectionCommand*>(m_view->m_undoStack.command(0));
    QVERIFY(command);
    // The points are stored as top-left, top-right, bottom-left, bottom-right, whatever order they
    // were clicked in. The corrected picture keeps the 200 x 150 size.
    QCOMPARE(command->points(), QList<QPointF>({{20, 10}, {190, 12}, {15, 135}, {180, 140}}));
    QCOMPARE(m_view->image().size(), QSize(200, 150));
    QVERIFY(m_view->controlItems().isEmpty());
    QVERIFY(m_view->points().isEmpty());
    QCOMPARE(m_view->mode(), int(ImageView::DefaultViewMode));
    QCOMPARE(m_view->scene()->items().size(), 1);

    // The slot alone wants four points.
    m_view->correctPerspective();
    QCOMPARE(m_view->warnings, QStringList({"当前没有足够的图像或控制点可用于纠偏处理"}));
}

void ImageViewTest::controlPointsNeedAnImage()
{
    m_view->resize(200, 150);
    m_view->show();
    m_view->setMode(ImageView::ManualCorrectionMode);
    // With no picture loaded, clicks in correction mode store no point, add no marker and raise no
    // warning.
    for (int i = 0; i < 4; ++i)
        mouse::click(*m_view, {10 + i * 20, 10});
    QVERIFY(m_view->points().isEmpty());
    QVERIFY(m_view->controlItems().isEmpty());
    QCOMPARE(m_view->m_undoStack.count(), 0);
    QVERIFY(m_view->warnings.isEmpty());
}

void ImageViewTest::setModeKeepsSelection()
{
    showAtScaleOne(*m_view, writeImage("a.png", solidImage({200, 150}, Qt::red)), {200, 150});
    // mouse::lasso is given no closing point here, so the lasso stays an open path.
    mouse::lasso(*m_view, {{10, 10}, {60, 10}, {60, 60}});
    QGraphicsItem* lasso = m_view->selectionItem();
    m_view->setMode(ImageView::ManualCorrectionMode);
    mouse::click(*m_view, {30, 30});
    QCOMPARE(m_view->controlItems().size(), 1);

    // Changing the mode removes the control points and markers but keeps the selection item, so
    // the scene still holds the pixmap and the lasso.
    m_view->setMode(12345); // unchecked; behaves as the default mode
    QCOMPARE(m_view->selectionItem(), lasso); // an unfinished lasso stays as an open path
    QVERIFY(m_view->points().isEmpty());
    QVERIFY(m_view->controlItems().isEmpty());
    QCOMPARE(m_view->scene()->items().size(), 2);
    mouse::click(*m_view, {30, 30});
    QCOMPARE(m_view->selectionItem(), lasso);
}

void ImageViewTest::invertRectangleGivesFourBands()
{
    showAtScaleOne(*m_view, writeImage("a.png", solidImage({100, 80}, Qt::red)), {100, 80});
    m_view->setMode(ImageView::SelectRectMode);
    // The drag from (10, 20) to (39, 59) includes its end pixel, giving 30 x 40.
    mouse::drag(*m_view, {10, 20}, {39, 59});
    QCOMPARE(qgraphicsitem_cast<QGraphicsRectItem*>(m_view->selectionItem())->rect(), QRectF(10, 20, 30, 40));

    m_view->invertSelection();
    auto* inverted = qgraphicsitem_cast<QGraphicsPathItem*>(m_view->selectionItem());
    QVERIFY(inverted);
    // Inverting within the 100 x 80 picture gives four bands: above the rectangle (rows 0 to 20),
    // left of it (columns 0 to 10), right of it (columns 40 to 100, width 60) and below it (rows
    // 60 to 80).
    QCOMPARE(subpathBounds(inverted->path()),
             QList<QRectF>({{0, 0, 100, 20}, {0, 20, 10, 40}, {40, 20, 60, 40}, {0, 60, 100, 20}}));
    QCOMPARE(inverted->brush().color(), QColor(0, 0, 255, 100));
    QCOMPARE(inverted->zValue(), 1.0);
    QCOMPARE(m_view->scene()->items().size(), 2);
    QVERIFY(m_view->warnings.isEmpty());
}

void ImageViewTest::invertPathSubtractsFromScene()
{
    showAtScaleOne(*m_view, writeImage("a.png", solidImage({100, 80}, Qt::red)), {100, 80});
    const QPoint closeAt(10, 50);
    // The closing click at (10, 50) makes the lasso a square from (10, 10) to (50, 50).
    mouse::lasso(*m_view, {{10, 10}, {50, 10}, {50, 50}}, &closeAt);

    m_view->invertSelection();
    auto* inverted = qgraphicsitem_cast<QGraphicsPathItem*>(m_view->selectionItem());
    QVERIFY(inverted);
    // After inversion the path covers the corners of the picture but not the inside of the square.
    QVERIFY(inverted->path().contains(QPointF(5, 5)));
    QVERIFY(inverted->path().contains(QPointF(90, 70)));
    QVERIFY(!inverted->path().contains(QPointF(30, 20)));

    // A second inversion takes the path branch again and gives the lasso area back.
    m_view->invertSelection();
    inverted = qgraphicsitem_cast<QGraphicsPathItem*>(m_view->selectionItem());
    QVERIFY(inverted->path().contains(QPointF(30, 20)));
    QVERIFY(!inverted->path().contains(QPointF(5, 5)));
    QCOMPARE(m_view->scene()->items().size(), 2);
}

void ImageViewTest::penClickIsOneUndoStep()
{
    const QImage original = solidImage({200, 150}, Qt::white, QImage::Format_RGB32);
    showAtScaleOne(*m_view, writeImage("a.png", original), {200, 150});
    m_view->setMode(ImageView::PenMode);

    QSignalSpy changed(m_view, &ImageView::imageChanged);
    // A click without a move pushes one undo step even though nothing visible is painted. Undo and
    // redo each emit imageChanged, which brings the count to 3.
    mouse::click(*m_view, {50, 50});
    QCOMPARE(m_view->m_undoStack.count(), 1);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(m_view->image(), m_view->pixmapItem()->pixmap().toImage());
    QCOMPARE(m_view->image().convertToFormat(QImage::Format_RGB32), original); // nothing painted
    m_view->m_undoStack.undo();
    m_view->m_undoStack.redo();
    QCOMPARE(changed.count(), 3);

    // A stroke is one step, and m_image keeps the old picture until the release.
    m_view->pen() = QPen(Qt::black, 3);
    mouse::press(*m_view, {20, 100});
    mouse::move(*m_view, {60, 100});
    // During the stroke, only the pixmap shows the ink; the stored image stays white until the
    // release pushes the step.
    QCOMPARE(m_view->image().pixelColor(40, 100), QColor(Qt::white));
    QCOMPARE(m_view->pixmapItem()->pixmap().toImage().pixelColor(40, 100), QColor(Qt::black));
    mouse::move(*m_view, {100, 100});
    mouse::release(*m_view, {100, 100});
    QCOMPARE(m_view->m_undoStack.count(), 2);
    QCOMPARE(m_view->image().pixelColor(80, 100), QColor(Qt::black));
    // Undoing the stroke must restore both the image and the pixmap, so the two are checked
    // separately.
    m_view->m_undoStack.undo();
    QCOMPARE(m_view->image().pixelColor(80, 100), QColor(Qt::white));
    QCOMPARE(m_view->pixmapItem()->pixmap().toImage().pixelColor(80, 100), QColor(Qt::white));

    // A release without a press in the mode pushes nothing.
    m_view->setMode(ImageView::EraseMode);
    mouse::release(*m_view, {10, 10});
    QCOMPARE(m_view->m_undoStack.count(), 2);
}

void ImageViewTest::strokeInterruptedByLoadIsDropped()
{
    showAtScaleOne(*m_view, writeImage("a.png", solidImage({200, 150}, Qt::white)), {200, 150});
    const QString other = writeImage("b.png", solidImage({200, 150}, Qt::green));
    m_view->setMode(ImageView::PenMode);
    // A load during the drag must end the stroke. The later move and the release then paint
    // nothing on the new picture and push nothing.
    mouse::press(*m_view, {20, 20});
    mouse::move(*m_view, {80, 20});
    m_view->loadImage(other); // e.g. the list's current entry changed under the drag
    mouse::move(*m_view, {120, 20});
    mouse::release(*m_view, {120, 20});
    QCOMPARE(m_view->m_undoStack.count(), 0);
    QCOMPARE(m_view->image().pixelColor(100, 20), QColor(Qt::green));
    QCOMPARE(m_view->pixmapItem()->pixmap().toImage().pixelColor(100, 20), QColor(Qt::green));
}

void ImageViewTest::editsAfterCropLandWhereMarked()
{
    const QImage page = solidImage({200, 150}, Qt::white);
    showAtScaleOne(*m_view, writeImage("a.png", page), {200, 150});
    m_view->setMode(ImageView::SelectRectMode);
    // The drag gives (50, 40, 100, 75), so the cut leaves a 100 x 75 picture. In the 200 x 150
    // viewport it is refitted at 2.0.
    mouse::drag(*m_view, {50, 40}, {149, 114});
    m_view->cutSelection();
    QCOMPARE(m_view->image().size(), QSize(100, 75));
    QCOMPARE(m_view->transform().m11(), 2.0); // refitted: the cut-out fills the viewport

    // A rectangle over the top left of what the user sees is the top left of the picture.
    mouse::drag(*m_view, {20, 20}, {59, 59});
    QCOMPARE(qgraphicsitem_cast<QGraphicsRectItem*>(m_view->selectionItem())->rect(), QRectF(10, 10, 20, 20));
    m_view->fillSelection(Qt::red);
    QCOMPARE(m_view->image().pixelColor(15, 15), QColor(Qt::red));
    QCOMPARE(m_view->image().pixelColor(60, 47), QColor(Qt::white));

    // The undo of the cut refits the full picture, again from the origin.
    m_view->m_undoStack.undo();
    m_view->m_undoStack.undo();
    QCOMPARE(m_view->image().size(), QSize(200, 150));
    QCOMPARE(m_view->pixmapItem()->pos(), QPointF(0, 0));
    QCOMPARE(m_view->sceneRect(), QRectF(0, 0, 200, 150));
}

void ImageViewTest::eraserPaintsOpaqueWhiteSquareCaps()
{
    showAtScaleOne(*m_view, writeImage("a.png", solidImage({200, 150}, QColor(0, 0, 0, 255))), {200, 150});
    m_view->setMode(ImageView::EraseMode);
    // The eraser is a 10-pixel opaque white pen with square caps. The stroke along y = 50 covers
    // rows 45 to 55, and its caps reach 5 pixels past each end, covering columns 45 to 105.
    mouse::drag(*m_view, {50, 50}, {100, 50});

    const QImage result = m_view->image();
    QCOMPARE(result.pixelColor(75, 50), QColor(255, 255, 255, 255));
    QCOMPARE(result.pixelColor(75, 46), QColor(255, 255, 255, 255)); // 10 wide
    QCOMPARE(result.pixelColor(75, 57), QColor(0, 0, 0, 255));
    QCOMPARE(result.pixelColor(47, 50), QColor(255, 255, 255, 255)); // square cap past the ends
    QCOMPARE(result.pixelColor(103, 50), QColor(255, 255, 255, 255));
    QCOMPARE(result.pixelColor(108, 50), QColor(0, 0, 0, 255));
}

void ImageViewTest::wandSelectsAndSwitchesToHandMode()
{
    // Two red squares on white, separated by a white gap.
    QImage picture = solidImage({200, 150}, Qt::white);
    {
        QPainter painter(&picture);
        painter.fillRect(10, 10, 40, 40, QColor(200, 0, 0));
        // The two reds are separated by white. A click on the first square must not reach the
        // second, because the wand grows only through connected pixels.
        painter.fillRect(100, 10, 40, 40, QColor(220, 20, 10)); // within 30 of the first red
    }
    showAtScaleOne(*m_view, writeImage("a.png", picture), {200, 150});
    m_view->pen() = QPen(Qt::magenta, 2);
    m_view->setMode(ImageView::SelectMagicMode);

    mouse::press(*m_view, {20, 20});
    auto* path = qgraphicsitem_cast<QGraphicsPathItem*>(m_view->selectionItem());
    QVERIFY(path);
    QCOMPARE(path->pen().color(), QColor(Qt::magenta));
    QCOMPARE(path->brush().style(), Qt::BDiagPattern);
    QCOMPARE(path->zValue(), 1.0);
    QVERIFY(path->path().contains(QPointF(30, 30)));
    QVERIFY(!path->path().contains(QPointF(120, 30)));
    // The mask marks selected pixels opaque red and leaves the others opaque white.
    QCOMPARE(m_view->maskImage().pixel(30, 30), 0xFFFF0000u);
    QCOMPARE(m_view->maskImage().pixel(120, 30), 0xFFFFFFFFu);
    // Releasing the button switches the view to hand mode, so the next wand click needs the mode
    // set again.
    mouse::release(*m_view, {20, 20});
    QCOMPARE(m_view->mode(), int(ImageView::HandViewMode));

    // A second click adds to the marks: the selection encloses both squares.
    m_view->setMode(ImageView::SelectMagicMode);
    // The second click keeps the earlier mask and adds to it, so the new path covers both squares
    // but not the white gap.
    mouse::click(*m_view, {120, 30});
    path = qgraphicsitem_cast<QGraphicsPathItem*>(m_view->selectionItem());
    QVERIFY(path->path().contains(QPointF(30, 30)));
    QVERIFY(path->path().contains(QPointF(120, 30)));
    QVERIFY(!path->path().contains(QPointF(75, 100)));
    QCOMPARE(m_view->scene()->items().size(), 2);

    // Another picture starts from a fresh mask of its own size.
    const QString small = writeImage("small.png", solidImage({60, 40}, Qt::white));
    m_view->loadImage(small);
    QVERIFY(m_view->maskImage().isNull());
    m_view->setMode(ImageView::SelectMagicMode);
    // The next wand click makes a new mask with the new picture's 60 x 40 size.
    mouse::click(*m_view, {5, 5});
    QCOMPARE(m_view->maskImage().size(), QSize(60, 40));
}

void ImageViewTest::wandOutsidePictureMarksNothing()
{
    m_view->resize(200, 150);
    m_view->show();
    m_view->setMode(ImageView::SelectMagicMode);
    // Even with no picture, a wand click switches the view to hand mode.
    mouse::click(*m_view, {20, 20}); // no picture: nothing at all
    QVERIFY(!m_view->selectionItem());
    QCOMPARE(m_view->mode(), int(ImageView::HandViewMode));

    m_view->loadImage(writeImage("a.png", solidImage({100, 50}, Qt::white)));
    m_view->setTransform(QTransform()); // picture at scale 1 in the top left of a wider view
    m_view->setMode(ImageView::SelectMagicMode);
    // The click at (150, 120) lies outside the 100 x 50 picture. A mask is still made, but it
    // stays white, so the path built from it is empty.
    mouse::click(*m_view, {150, 120});
    QVERIFY(!m_view->maskImage().isNull());
    QCOMPARE(m_view->maskImage().pixel(50, 25), 0xFFFFFFFFu);
    auto* path = qgraphicsitem_cast<QGraphicsPathItem*>(m_view->selectionItem());
    QVERIFY(path);
    QVERIFY(path->path().isEmpty());
}

void ImageViewTest::warningsOfGuardedOperations_data()
{
    // The operation column picks a branch of the switch in the test. An empty warning means no
    // warning is expected at all.
    QTest::addColumn<int>("operation");
    QTest::addColumn<bool>("withImage");
    QTest::addColumn<QString>("warning");
    QTest::newRow("mosaic") << 0 << true << "当前没有选中的区域供填充马赛克";
    QTest::newRow("cut") << 1 << true << "当前没有选中的区域供剪切";
    QTest::newRow("fill") << 2 << true << "当前没有选中的区域供填充颜色";
    QTest::newRow("invert") << 3 << true << "当前没有选中的区域";
    QTest::newRow("sharpen") << 4 << false << "当前没有图像可用于锐化处理";
    QTest::newRow("perspective") << 5 << true << "当前没有足够的图像或控制点可用于纠偏处理";
    QTest::newRow("black border") << 6 << false << QString();
}

void ImageViewTest::warningsOfGuardedOperations()
{
    QFETCH(int, operation);
    QFETCH(bool, withImage);
    QFETCH(QString, warning);
    // Rows without a picture test the guard on a missing image. Rows with a picture but nothing
    // selected test the guard on a missing selection or missing control points.
    if (withImage)
        m_view->loadImage(writeImage("a.png", solidImage({40, 30}, Qt::red)));
    const QImage before = m_view->image();

    switch (operation) {
    case 0: m_view->mosaicSelection(); break;
    case 1: m_view->cutSelection(); break;
    case 2: m_view->fillSelection(Qt::blue); break;
    case 3: m_view->invertSelection(); break;
    case 4: m_view->autoSharpen(); break;
    case 5: m_view->correctPerspective(); break;
    case 6: m_view->removeBlackBorder(); break;
    }
    // A refused operation must raise exactly its one warning, push no undo step and leave the
    // picture as it was.
    QCOMPARE(m_view->warnings, warning.isEmpty() ? QStringList() : QStringList({warning}));
    QCOMPARE(m_view->m_undoStack.count(), 0);
    QCOMPARE(m_view->image(), before);
}

void ImageViewTest::realWarningBoxHasTitleAndText()
{
    // The plain view shows a real modal box; close it from inside its own loop.
    ImageView view;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
    QWidget* parent = nullptr;
    QTimer closer;
    closer.setInterval(10);
    // Every 10 ms the timer looks for an active message box, records its title, text, buttons and
    // parent, and then closes it so that cutSelection can return.
    connect(&closer, &QTimer::timeout, this, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            title = box->windowTitle();
            text = box->text();
            buttons = box->standardButtons();
            parent = box->parentWidget();
            box->close();
        }
    });
    closer.start();
    // The single shot is attached to closer, so it is cancelled if closer is destroyed first.
    // Within 5 s it closes any modal that is still open, so the case cannot hang.
    QTimer::singleShot(5000, &closer, [] { // never leave a modal open
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    });
    view.cutSelection();
    closer.stop();
    QCOMPARE(title, QString("错误"));
    QCOMPARE(text, QString("当前没有选中的区域供剪切"));
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    // The box's parent must be the view itself.
    QCOMPARE(parent, static_cast<QWidget*>(&view));
}

// QTEST_MAIN provides main(). The moc include is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(ImageViewTest)
#include "tst_imageview.moc"
