/*
 * Tests for the ImageView editing commands, built on ImageViewFixture, which supplies m_view and
 * the mouse helpers. Each test loads a picture through a PNG file, makes a selection with
 * simulated mouse gestures at identity transform, and calls one edit. It then checks the resulting
 * image, the entries on m_view->m_undoStack and the imageChanged signals. Several tests undo and
 * redo to confirm that each edit is exactly one reversible step.
 */
#include "TestImageView.h"

#include "editor/CorrectionCommands.h"
#include "editor/EditCommands.h"
#include "editor/algorithms/MatConversion.h"
#include "editor/algorithms/reference/ReferenceAlgorithms.h"

#include <QGraphicsPathItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QPainter>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtMath>
#include <QtTest>

namespace {

// A picture in which every pixel differs from its neighbours, so misplaced edits show.
QImage patternImage(QSize size, QImage::Format format = QImage::Format_ARGB32)
{
    // The picture is always built in ARGB32 so setPixel takes the colors unchanged, and it is
    // converted to the requested format only at the end.
    QImage image(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgba((x * 7 + y) % 256, (y * 5 + x * 3) % 256, (x * y) % 256, 255));
    return image.convertToFormat(format);
}

QPainterPath polygonPath(const QList<QPointF>& points)
{
    QPainterPath path(points.first());
    for (int i = 1; i < points.size(); ++i)
        path.lineTo(points.at(i));
    // Ends with an explicit line back to the first point, so the path is closed.
    path.lineTo(points.first());
    return path;
}

} // namespace

class EditCommandsTest : public ImageViewFixture
{
    Q_OBJECT

private slots:
    void undoRedoAlternateExactly_data();
    void undoRedoAlternateExactly();
    void historyKeepsTenSteps();
    void mosaicOfRectangleInBlocks();
    void mosaicPartlyOutsideTouchesOnlyInside();
    void backgroundThreshold();
    void cutRectangle();
    void cutLasso();
    void fillRectangleReplacesLassoBlends();
    void rotationSwapsSizeAndDropsSelection();
    void sharpeningUniformAndGrey();
    void blackBorderCropsToContent();
    void blackBorderOfBlankPageKeepsImage();
    void deskewOfSkewedPage();
    void deskewOfBlankAndOfNoImage();
    void correctionsLeaveVeryTallPictureUnchanged();

private:
    void load(const QImage& image);
    void selectRect(const QRect& rect);
    void selectLasso(const QList<QPoint>& points);
};

void EditCommandsTest::load(const QImage& image)
{
    // Kept in memory as PNG reads it back, so comparisons see the loaded format.
    static int counter = 0;
    // The static counter gives every load a fresh file name, so two loads in one test never read
    // the same path.
    showAtScaleOne(*m_view, writeImage(QString("page%1.png").arg(++counter), image), image.size());
}

void EditCommandsTest::selectRect(const QRect& rect)
{
    // At scale 1 the viewport pixels from the press to the release, both included, are the selection.
    m_view->setTransform(QTransform());
    m_view->setMode(ImageView::SelectRectMode);
    mouse::drag(*m_view, rect.topLeft(), rect.bottomRight());
}

void EditCommandsTest::selectLasso(const QList<QPoint>& points)
{
    // Same identity transform as selectRect, so the lasso points are image pixels.
    m_view->setTransform(QTransform());
    mouse::closedLasso(*m_view, points);
}

void EditCommandsTest::undoRedoAlternateExactly_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<int>("changesPerRedo");
    for (const char* edit : {"rotate", "cutRect", "cutLasso", "fillRect", "fillLasso", "mosaicRect", "mosaicLasso",
                             "background", "deskew", "sharpen", "blackBorder", "perspective"})
        QTest::newRow(edit) << QString(edit) << (QString(edit).startsWith("mosaic") ? 2 : 1);
}

void EditCommandsTest::undoRedoAlternateExactly()
{
    QFETCH(QString, edit);
    QFETCH(int, changesPerRedo);

    // A white page with a dark box: content for the border search, edges for the others.
    QImage page(160, 120, QImage::Format_ARGB32);
    page.fill(Qt::white);
    {
        QPainter painter(&page);
        painter.fillRect(30, 30, 100, 60, QColor(30, 40, 50));
    }
    load(page);
    if (edit.endsWith("Rect"))
        selectRect(QRect(20, 15, 70, 50));
    else if (edit.endsWith("Lasso"))
        selectLasso({{20, 15}, {100, 20}, {90, 90}, {25, 70}});
    const QImage before = m_view->image();

    QSignalSpy changed(m_view, &ImageView::imageChanged);
    if (edit == "rotate") m_view->rotateImage(30);
    else if (edit.startsWith("cut")) m_view->cutSelection();
    else if (edit.startsWith("fill")) m_view->fillSelection(QColor(10, 200, 30, 120));
    else if (edit.startsWith("mosaic")) m_view->mosaicSelection();
    else if (edit == "background") m_view->removeBackground(Qt::black, 80);
    else if (edit == "deskew") m_view->autoDeskew();
    else if (edit == "sharpen") m_view->autoSharpen();
    else if (edit == "blackBorder") m_view->removeBlackBorder();
    else if (edit == "perspective") {
        m_view->setTransform(QTransform());
        m_view->setMode(ImageView::ManualCorrectionMode);
        // Four clicks in manual correction mode give the corners; once the fourth arrives the test
        // expects exactly one step on the stack.
        for (QPoint p : {QPoint(150, 110), QPoint(10, 5), QPoint(5, 100), QPoint(155, 8)})
            mouse::click(*m_view, p);
    }
    QCOMPARE(m_view->m_undoStack.count(), 1);
    QCOMPARE(changed.count(), changesPerRedo);
    QVERIFY(m_view->warnings.isEmpty());
    const QImage after = m_view->image();
    // Deskew is exempt from the must-change check, because this page may come back unchanged.
    QVERIFY(after != before || edit == "deskew");

    // Three full undo and redo rounds confirm that the commands can be replayed repeatedly and not
    // just once.
    for (int round = 0; round < 3; ++round) {
        changed.clear();
        m_view->m_undoStack.undo();
        QCOMPARE(m_view->image(), before);
        // The pixmap shown in the scene must also revert to the old size, not just the stored
        // image.
        QCOMPARE(m_view->pixmapItem()->pixmap().toImage().size(), before.size());
        QCOMPARE(changed.count(), 1);
        changed.clear();
        m_view->m_undoStack.redo();
        QCOMPARE(m_view->image(), after);
        QCOMPARE(changed.count(), changesPerRedo);
    }
}

void EditCommandsTest::historyKeepsTenSteps()
{
    load(patternImage({40, 30}));
    for (int i = 0; i < 12; ++i)
        m_view->rotateImage(90);
    // Twelve steps were pushed, but the stack keeps only the newest 10.
    QCOMPARE(m_view->m_undoStack.count(), 10);
    while (m_view->m_undoStack.canUndo())
        m_view->m_undoStack.undo();
    // Two quarter turns were dropped from the history: the oldest reachable picture is upside down.
    QCOMPARE(m_view->image().size(), QSize(40, 30));
    // With 2 of 12 quarter turns lost, fully undoing leaves a 180-degree turn: the size is back to
    // 40 x 30, and pixel (0, 0) holds the original (39, 29).
    QCOMPARE(m_view->image().pixel(0, 0), patternImage({40, 30}).pixel(39, 29));
}

void EditCommandsTest::mosaicOfRectangleInBlocks()
{
    load(patternImage({200, 120}));
    const QImage loaded = m_view->image();
    selectRect(QRect(10, 10, 120, 70));
    QSignalSpy changed(m_view, &ImageView::imageChanged);
    m_view->mosaicSelection();
    QCOMPARE(changed.count(), 2);
    QVERIFY(m_view->selectionItem()); // the selection stays

    // The dragged area reaches the mosaic unchanged: 50 x 50 blocks from (10, 10), the last
    // column 20 wide and the last row 20 high, as the per-pixel definition paints them.
    QImage expected = loaded;
    // The result is compared pixel for pixel with the reference implementation run on the same
    // rectangle.
    ReferenceAlgorithms::mosaicRect(expected, QRectF(10, 10, 120, 70));
    QCOMPARE(m_view->image(), expected);
    QVERIFY(expected != loaded);
}

void EditCommandsTest::mosaicPartlyOutsideTouchesOnlyInside()
{
    const QImage page = patternImage({100, 80});
    load(page);
    // A lasso whose outline then runs past the picture's corner.
    selectLasso({{70, 50}, {99, 50}, {99, 79}, {70, 79}});
    auto* path = qgraphicsitem_cast<QGraphicsPathItem*>(m_view->selectionItem());
    // The path item is replaced directly, so the selection extends to (140, 120), past the 100 x
    // 80 picture.
    path->setPath(polygonPath({{70, 50}, {140, 50}, {140, 120}, {70, 120}}));
    m_view->mosaicSelection();
    const QImage result = m_view->image();
    QCOMPARE(result.size(), page.size());
    // The rows above the selection and the columns left of it must stay untouched; only the
    // overlapping 30 x 30 corner changes.
    QCOMPARE(result.copy(0, 0, 100, 50), page.copy(0, 0, 100, 50));
    QCOMPARE(result.copy(0, 0, 70, 80), page.copy(0, 0, 70, 80));
    QVERIFY(result.copy(70, 50, 30, 30) != page.copy(70, 50, 30, 30));
}

void EditCommandsTest::backgroundThreshold()
{
    QImage page(4, 1, QImage::Format_ARGB32);
    page.setPixel(0, 0, qRgba(80, 80, 80, 255));
    page.setPixel(1, 0, qRgba(81, 0, 0, 255));
    page.setPixel(2, 0, qRgba(0, 0, 81, 40)); // translucent, kept with its alpha
    page.setPixel(3, 0, qRgba(0, 0, 0, 255));
    load(page);
    // The expectations show the rule: a pixel is cleared when no channel exceeds 80 from black, so
    // (80, 80, 80) and black vanish, while 81 in any channel keeps the pixel.
    m_view->removeBackground(Qt::black, 80);
    const QImage result = m_view->image();
    QCOMPARE(result.format(), QImage::Format_ARGB32);
    QCOMPARE(qAlpha(result.pixel(0, 0)), 0);
    QCOMPARE(result.pixel(1, 0), qRgba(81, 0, 0, 255));
    QCOMPARE(result.pixel(2, 0), qRgba(0, 0, 81, 40));
    QCOMPARE(qAlpha(result.pixel(3, 0)), 0);
}

void EditCommandsTest::cutRectangle()
{
    const QImage page = patternImage({160, 120});
    load(page);
    selectRect(QRect(20, 30, 50, 40));
    m_view->cutSelection();
    QVERIFY(!m_view->selectionItem());
    // After the cut only the pixmap remains in the scene, so the selection item is gone from it as
    // well.
    QCOMPARE(m_view->scene()->items().size(), 1);
    QCOMPARE(m_view->image(), page.copy(20, 30, 50, 40));
    QCOMPARE(m_view->m_undoStack.text(0), QString("剪切选区"));
    // The refit scales the cut-out to the viewport.
    QCOMPARE(m_view->transform().m11(), std::min(120.0 / 40, 160.0 / 50));

    QStringList order;
    connect(m_view, &ImageView::imageChanged, this, [&] { order << "imageChanged"; });
    connect(m_view, &ImageView::editUndo, this, [&] { order << "editUndo"; });
    m_view->m_undoStack.undo();
    // On undo, imageChanged must come before editUndo.
    QCOMPARE(order, QStringList({"imageChanged", "editUndo"}));
    QCOMPARE(m_view->image(), page);
    QCOMPARE(m_view->transform().m11(), 1.0);
}

void EditCommandsTest::cutLasso()
{
    const QImage page = patternImage({160, 120});
    load(page);
    selectLasso({{20, 20}, {120, 20}, {20, 100}});
    m_view->cutSelection();
    const QImage result = m_view->image();
    QCOMPARE(result.format(), QImage::Format_ARGB32);
    // The cut-out is the triangle's bounding box: x from 20 to 120 and y from 20 to 100, so 100 x
    // 80.
    QCOMPARE(result.size(), QSize(100, 80));
    // Result pixel (90, 70) is page pixel (110, 90); the edge from (120, 20) to (20, 100) passes y
    // = 28 at x = 110, so this pixel lies outside the triangle and must be transparent.
    QCOMPARE(qAlpha(result.pixel(90, 70)), 0);           // outside the triangle
    QCOMPARE(result.pixel(10, 10), page.pixel(30, 30)); // inside, copied
}

void EditCommandsTest::fillRectangleReplacesLassoBlends()
{
    const QColor translucent(255, 0, 0, 128);
    load(QImage(patternImage({100, 80})));
    const QImage page = m_view->image();
    selectRect(QRect(10, 10, 20, 20));
    m_view->fillSelection(translucent);
    // A rectangle fill replaces pixels outright, so the stored color keeps alpha 128.
    QCOMPARE(m_view->image().pixelColor(15, 15), translucent);
    QCOMPARE(m_view->image().pixel(31, 15), page.pixel(31, 15));

    selectLasso({{50, 10}, {90, 10}, {90, 60}, {50, 60}});
    m_view->fillSelection(translucent);
    const QColor blended = m_view->image().pixelColor(70, 30);
    QCOMPARE(blended.alpha(), 255);
    QVERIFY(blended != translucent);
    // A lasso fill paints over the opaque picture; alpha 128 is about half, so red lands near the
    // mean of 255 and the old red, within 2 for rounding.
    QVERIFY(qAbs(blended.red() - (255 + page.pixelColor(70, 30).red()) / 2) <= 2);
    QCOMPARE(m_view->image().pixel(95, 70), page.pixel(95, 70));
}

void EditCommandsTest::rotationSwapsSizeAndDropsSelection()
{
    load(patternImage({160, 120}));
    selectRect(QRect(10, 10, 20, 20));
    m_view->rotateImage(90);
    QCOMPARE(m_view->image().size(), QSize(120, 160));
    QVERIFY(!m_view->selectionItem());
    // Positive angles turn clockwise on screen: the top left corner goes to the top right.
    const QImage page = patternImage({160, 120});
    QCOMPARE(m_view->image().pixel(119, 0), page.pixel(0, 0));
    QCOMPARE(m_view->image().pixel(0, 0), page.pixel(0, 119));
    m_view->m_undoStack.undo();
    QCOMPARE(m_view->image().size(), QSize(160, 120));

    selectRect(QRect(10, 10, 20, 20));
    // Even a zero-degree turn drops the selection and leaves only the pixmap in the scene.
    m_view->rotateImage(0);
    QVERIFY(!m_view->selectionItem());
    QCOMPARE(m_view->scene()->items().size(), 1);
}

void EditCommandsTest::sharpeningUniformAndGrey()
{
    QImage uniform(40, 30, QImage::Format_ARGB32);
    uniform.fill(QColor(90, 120, 200, 255));
    load(uniform);
    m_view->autoSharpen();
    // Sharpening a uniform picture must leave every pixel as it was.
    QCOMPARE(m_view->image(), uniform);

    QImage grey(40, 30, QImage::Format_Grayscale8);
    grey.fill(QColor(128, 128, 128));
    load(grey);
    QCOMPARE(m_view->image().format(), QImage::Format_Grayscale8);
    m_view->autoSharpen();
    // A grayscale input comes back as ARGB32 with the grey value intact.
    QCOMPARE(m_view->image().format(), QImage::Format_ARGB32);
    QCOMPARE(m_view->image().pixel(20, 15), qRgba(128, 128, 128, 255));
}

void EditCommandsTest::blackBorderCropsToContent()
{
    QImage page(1100, 1400, QImage::Format_RGB32);
    page.fill(Qt::white);
    {
        QPainter painter(&page);
        // The inclusive corners (100, 150) to (899, 1199) give a box of 800 x 1050, the size the
        // crop must produce.
        painter.fillRect(QRect(QPoint(100, 150), QPoint(899, 1199)), QColor(20, 20, 20));
    }
    load(page);
    m_view->removeBlackBorder();
    QCOMPARE(m_view->image().size(), QSize(800, 1050));
    QCOMPARE(m_view->m_undoStack.text(0), QString("Remove Black Border"));
}

void EditCommandsTest::blackBorderOfBlankPageKeepsImage()
{
    QImage blank(300, 200, QImage::Format_RGB32);
    blank.fill(Qt::white);
    load(blank);
    const QImage before = m_view->image();
    m_view->removeBlackBorder();
    // A page with no dark content still pushes one step, which keeps the size and the pixels.
    QCOMPARE(m_view->m_undoStack.count(), 1);
    QCOMPARE(m_view->image().size(), before.size());
    // Compared after conversion, so only the pixel values count, not the stored format.
    QCOMPARE(m_view->image().convertToFormat(QImage::Format_RGB32), before.convertToFormat(QImage::Format_RGB32));
}

void EditCommandsTest::deskewOfSkewedPage()
{
    // A white page with long dark text lines turned by 3 degrees about its centre.
    const QSize size(600, 800);
    QImage page(size, QImage::Format_ARGB32);
    page.fill(Qt::white);
    {
        QPainter painter(&page);
        painter.translate(size.width() / 2.0, size.height() / 2.0);
        painter.rotate(3);
        painter.translate(-size.width() / 2.0, -size.height() / 2.0);
        for (int y = 100; y < 700; y += 40)
            painter.fillRect(60, y, 480, 6, Qt::black);
    }
    load(page);
    const double angle = AutoDeskewCommand::detectSkewAngle(qImageToMat(m_view->image()));
    // Only the magnitude is checked, because the sign convention of the detected angle is not
    // asserted; 0.6 degrees of tolerance is allowed.
    QVERIFY2(qAbs(qAbs(angle) - 3.0) < 0.6, qPrintable(QString::number(angle)));

    m_view->autoDeskew();
    // The canvas side is the diagonal: sqrt(600² + 800²) = 1000.
    const int side = int(std::sqrt(600.0 * 600.0 + 800.0 * 800.0));
    QCOMPARE(m_view->image().size(), QSize(side, side));
    // The straightened lines are level again: a line's left and right ends share a row.
    const QImage result = m_view->image();
    auto darkRowNear = [&](int x, int yFrom) {
        for (int y = yFrom; y < yFrom + 60; ++y)
            if (qGray(result.pixel(x, y)) < 60 && qAlpha(result.pixel(x, y)) == 255)
                return y;
        return -1;
    };
    const int leftRow = darkRowNear(120, 380);
    const int rightRow = darkRowNear(480, 380);
    QVERIFY(leftRow > 0 && rightRow > 0);
    QVERIFY2(qAbs(leftRow - rightRow) <= 3, qPrintable(QString("%1 %2").arg(leftRow).arg(rightRow)));
    // The canvas grows to the right and downwards with transparent area.
    QCOMPARE(qAlpha(result.pixel(side - 1, side - 1)), 0);
}

void EditCommandsTest::deskewOfBlankAndOfNoImage()
{
    QImage blank(300, 200, QImage::Format_ARGB32);
    blank.fill(Qt::white);
    load(blank);
    m_view->autoDeskew();
    // A blank page still yields one step, with the size unchanged.
    QCOMPARE(m_view->m_undoStack.count(), 1);
    QCOMPARE(m_view->image().size(), QSize(300, 200));

    // Without a picture the button still pushes a step, which changes nothing.
    m_view->loadImage(QString());
    m_view->autoDeskew();
    QCOMPARE(m_view->m_undoStack.count(), 1);
    QVERIFY(m_view->image().isNull());
}

void EditCommandsTest::correctionsLeaveVeryTallPictureUnchanged()
{
    // A long screenshot: taller than OpenCV's warps take (32767), small enough to open.
    QImage tall(40, 33000, QImage::Format_RGB32);
    tall.fill(Qt::white);
    {
        QPainter painter(&tall);
        for (int y = 100; y < 33000; y += 200)
            painter.fillRect(0, y, 40, 8, Qt::black);
    }
    m_view->resize(200, 150);
    m_view->show();
    m_view->loadImage(writeImage("tall.png", tall));
    const QImage before = m_view->image();

    // Deskew's canvas would be 33000 x 33000; the perspective warp throws inside OpenCV.
    QTest::ignoreMessage(QtDebugMsg, "Deskew canvas of 33000 x 33000 pixels is over the page limit");
    QTest::ignoreMessage(QtDebugMsg, "矫正失败！");
    m_view->autoDeskew();
    QCOMPARE(m_view->image(), before);

    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^OpenCV could not correct the picture:"));
    QTest::ignoreMessage(QtDebugMsg, "矫正失败！");
    m_view->setMode(ImageView::ManualCorrectionMode);
    // Four clicks near the viewport's corners give the manual correction its four points.
    for (const QPoint& corner : {QPoint(99, 1), QPoint(101, 2), QPoint(99, 148), QPoint(101, 149)})
        mouse::click(*m_view, corner);
    QCOMPARE(m_view->image(), before);
    // Each failed correction still pushes its own step, so undoing one must also restore the same
    // picture.
    QCOMPARE(m_view->m_undoStack.count(), 2); // both steps stand and change nothing
    m_view->m_undoStack.undo();
    QCOMPARE(m_view->image(), before);
}

QTEST_MAIN(EditCommandsTest)
#include "tst_editcommands.moc"
