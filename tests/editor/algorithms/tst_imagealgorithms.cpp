// Edge cases of the editor's image algorithms: block layout of the mosaic, the
// background rule, fills, cuts, the OpenCV corrections, the matrix conversions and the
// magic wand.
#include "editor/algorithms/ImageAlgorithms.h"

#include <QPainter>
#include <QTest>
#include <QtMath>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <stdexcept>

using namespace ImageAlgorithms;

// Allows QImage::Format as a QTest data column.
Q_DECLARE_METATYPE(QImage::Format)

namespace {

// Deterministic pattern whose three channels differ from pixel to pixel, built in ARGB32 and then
// converted. For example, (5, 3) gives red 38, green 15 and blue 15.
QImage gradient(int width, int height, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba((x * 7 + y) % 256, (y * 5) % 256, (x * y) % 256, 255));
    return image.convertToFormat(format);
}

// A white page with thick dark lines of 600 pixels, turned by `degrees` about the page
// centre (positive: the lines fall towards the right).
QImage skewedPage(int width, int height, double degrees, QImage::Format format = QImage::Format_RGB32)
{
    QImage page(width, height, format);
    page.fill(Qt::white);
    QPainter painter(&page);
    painter.setRenderHint(QPainter::Antialiasing);
    // Translating to the centre, rotating, then translating back turns the drawing about the page
    // centre rather than its corner.
    painter.translate(width / 2.0, height / 2.0);
    painter.rotate(degrees);
    painter.translate(-width / 2.0, -height / 2.0);
    painter.setPen(QPen(Qt::black, 4));
    // Lines at y = 250, 350, … up to height - 250, each from x = 100 to 700 with a 4-pixel pen. A
    // 1000-high page gets six lines, from 250 to 750.
    for (int y = 250; y <= height - 250; y += 100)
        painter.drawLine(QPointF(100, y), QPointF(700, y));
    painter.end();
    return page;
}

// Mean row of the dark pixels in a column, -1 when there is none.
double darkRowInColumn(const QImage& image, int x, int fromY, int toY)
{
    // Only pixels that are mostly opaque (alpha above 128) and dark (grey below 100) count, so the
    // transparent area a deskew adds is never mistaken for ink.
    double sum = 0;
    int count = 0;
    for (int y = fromY; y < toY; ++y) {
        const QRgb p = image.pixel(x, y);
        if (qAlpha(p) > 128 && qGray(p) < 100) {
            sum += y;
            ++count;
        }
    }
    return count ? sum / count : -1;
}

// Compares the whole QRgb, alpha included, against kMagicWandMark, so only exact marks are
// counted.
int markedCount(const QImage& mask)
{
    int count = 0;
    for (int y = 0; y < mask.height(); ++y)
        for (int x = 0; x < mask.width(); ++x)
            count += mask.pixel(x, y) == kMagicWandMark ? 1 : 0;
    return count;
}

} // namespace

class ImageAlgorithmsTest : public QObject
{
    Q_OBJECT

private slots:
    void qImageToMatChannels();
    void matToQImageFormats();
    void matToQImageRejectsOtherTypes();
    void mosaicBlocksOfRectSelection();
    void mosaicWidensPaletteImages();
    void removeBackgroundThreshold();
    void fillRectReplacesFillPathBlends();
    void cutRectAndLasso();
    void rotateQuarterTurnSwapsSize();
    void rotatedSizeForetellsRotation();
    void sharpenUniformAndGrey();
    void removeBlackBorderCropsToContent_data();
    void removeBlackBorderCropsToContent();
    void removeBlackBorderWithoutContour();
    void perspectiveCornerOrder();
    void deskewStraightensSkewedPage();
    void deskewKeepsRgbColours();
    void deskewBlankPage();
    void deskewHorizontalLinesStillWarps();
    void wandFourConnectivity();
    void wandTolerance();
    void wandClickOutlineAndAccumulation();
    void wandClickEdgeCases();
};

void ImageAlgorithmsTest::qImageToMatChannels()
{
    const QImage argb = gradient(13, 7, QImage::Format_ARGB32);
    // A four-channel matrix stores blue at index 0 and red at index 2. at(row, col) takes y first,
    // so (3, 5) is pixel (5, 3).
    const cv::Mat four = qImageToMat(argb);
    QCOMPARE(four.type(), CV_8UC4);
    QCOMPARE(four.at<cv::Vec4b>(3, 5)[0], uchar(qBlue(argb.pixel(5, 3))));
    QCOMPARE(four.at<cv::Vec4b>(3, 5)[2], uchar(qRed(argb.pixel(5, 3))));

    const QImage rgb = gradient(13, 7, QImage::Format_RGB888);
    const cv::Mat three = qImageToMat(rgb);
    QCOMPARE(three.type(), CV_8UC3);
    // Three channels in blue, green, red order.
    QCOMPARE(three.at<cv::Vec3b>(6, 12), cv::Vec3b(uchar(qBlue(rgb.pixel(12, 6))), uchar(qGreen(rgb.pixel(12, 6))),
                                                   uchar(qRed(rgb.pixel(12, 6)))));
    QVERIFY(three.isContinuous()); // owns its pixels, not the image's padded rows

    QImage grey(9, 4, QImage::Format_Grayscale8);
    grey.fill(77);
    // Grayscale8 has no direct mapping. The debug message must appear (ignoreMessage fails the
    // test if it does not), and the grey 77 comes back as four channels (77, 77, 77, 255).
    QTest::ignoreMessage(QtDebugMsg, "Image format not supported: Format_Grayscale8");
    const cv::Mat converted = qImageToMat(grey);
    QCOMPARE(converted.type(), CV_8UC4);
    QCOMPARE(converted.at<cv::Vec4b>(2, 2), cv::Vec4b(77, 77, 77, 255));

    // Round trips keep the pixels.
    QCOMPARE(matToQImage(four), argb);
    QCOMPARE(matToQImage(three), rgb);
}

void ImageAlgorithmsTest::matToQImageFormats()
{
    // Five rows by three columns makes a 3-wide, 5-high image, so (2, 4) is its last pixel.
    cv::Mat grey(5, 3, CV_8UC1, cv::Scalar(42));
    const QImage g = matToQImage(grey);
    QCOMPARE(g.format(), QImage::Format_Grayscale8);
    QCOMPARE(qGray(g.pixel(2, 4)), 42);

    // The scalar is in blue, green, red order, so (10, 20, 30) reads back as red 30, green 20,
    // blue 10.
    cv::Mat bgr(4, 6, CV_8UC3, cv::Scalar(10, 20, 30));
    const QImage rgb = matToQImage(bgr);
    QCOMPARE(rgb.format(), QImage::Format_RGB888);
    QCOMPARE(rgb.pixel(5, 3), qRgb(30, 20, 10));

    // A region of interest: the parent's row step is used, and the image owns a copy.
    cv::Mat bgra(40, 50, CV_8UC4, cv::Scalar(1, 2, 3, 4));
    bgra(cv::Rect(10, 5, 7, 9)).setTo(cv::Scalar(200, 100, 50, 255));
    QImage part = matToQImage(bgra(cv::Rect(10, 5, 7, 9)));
    // After release, and after the temporary sub-matrix is gone at the end of its statement, no
    // matrix refers to the pixels. Reading `part` afterwards therefore shows it holds its own
    // data.
    bgra.release();
    QCOMPARE(part.format(), QImage::Format_ARGB32);
    QCOMPARE(part.size(), QSize(7, 9));
    // (6, 8) is the last pixel of the 7 x 9 region. Its BGRA (200, 100, 50, 255) reads back as red
    // 50, green 100, blue 200.
    QCOMPARE(part.pixel(6, 8), qRgba(50, 100, 200, 255));
}

void ImageAlgorithmsTest::matToQImageRejectsOtherTypes()
{
    // Two-channel, 16-bit and float matrices must each throw std::runtime_error with exactly this
    // text. QFAIL is reached only if no exception is thrown.
    for (int type : {CV_8UC2, CV_16UC1, CV_32FC3, CV_16UC4}) {
        const cv::Mat mat(3, 3, type, cv::Scalar(0));
        try {
            matToQImage(mat);
            QFAIL("no exception");
        } catch (const std::runtime_error& error) {
            QCOMPARE(QString(error.what()), QString("Unsupported cv::Mat type."));
        }
    }
}

void ImageAlgorithmsTest::mosaicBlocksOfRectSelection()
{
    const QImage original = gradient(160, 100);
    QImage image = original;
    mosaicRect(image, QRectF(10, 10, 120, 70));

    // Blocks of 50 start at the rect's top-left corner. The columns start at 10, 60 and 110, the
    // last only 20 wide, and the rows at 10 and 60, the last 20 high.
    const QList<QRect> blocks = {QRect(10, 10, 50, 50), QRect(60, 10, 50, 50), QRect(110, 10, 20, 50),
                                 QRect(10, 60, 50, 20), QRect(60, 60, 50, 20), QRect(110, 60, 20, 20)};
    for (const QRect& block : blocks) {
        int r = 0, g = 0, b = 0;
        for (int y = block.top(); y <= block.bottom(); ++y)
            for (int x = block.left(); x <= block.right(); ++x) {
                const QRgb p = original.pixel(x, y);
                r += qRed(p);
                g += qGreen(p);
                b += qBlue(p);
            }
        // Integer division truncates the mean; a 20 x 20 corner block divides by 400.
        const int n = block.width() * block.height();
        const QRgb mean = qRgb(r / n, g / n, b / n);
        for (int y = block.top(); y <= block.bottom(); ++y)
            for (int x = block.left(); x <= block.right(); ++x)
                QCOMPARE(image.pixel(x, y), mean);
    }
    // Nothing outside the 120 x 70 area moves, the pixel right after its last column
    // and row included.
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 160; ++x)
            if (!QRect(10, 10, 120, 70).contains(x, y))
                QCOMPARE(image.pixel(x, y), original.pixel(x, y));
    // The mosaic keeps the RGB32 format of its input.
    QCOMPARE(image.format(), original.format());
}

void ImageAlgorithmsTest::mosaicWidensPaletteImages()
{
    // A black-and-white scan: the mosaic must still hide what is under it.
    QImage page(60, 60, QImage::Format_Mono);
    // Alternating columns of index 0 and index 1, one pixel wide.
    page.fill(1);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; x += 2)
            page.setPixel(x, y, 0);
    const QRgb first = page.pixel(0, 0);
    mosaicRect(page, QRectF(0, 0, 60, 60));
    // The mono image is widened to RGB32. Pixel (0, 0) no longer has its stripe colour, and
    // columns 0 and 1, different before, are now equal.
    QCOMPARE(page.format(), QImage::Format_RGB32);
    QVERIFY(page.pixel(0, 0) != first);
    QCOMPARE(page.pixel(0, 0), page.pixel(1, 0));

    QImage indexed = gradient(40, 40).convertToFormat(QImage::Format_Indexed8);
    // The filled colour must read back exactly, though it need not be in the gradient's palette.
    fillRect(indexed, QRectF(0, 0, 10, 10), QColor(1, 2, 3));
    QCOMPARE(indexed.pixel(5, 5), qRgb(1, 2, 3));
}

void ImageAlgorithmsTest::removeBackgroundThreshold()
{
    QImage image(4, 1, QImage::Format_RGB32);
    image.setPixel(0, 0, qRgb(80, 80, 80));
    image.setPixel(1, 0, qRgb(81, 0, 0));
    image.setPixel(2, 0, qRgb(0, 0, 81));
    image.setPixel(3, 0, qRgb(0, 0, 0));
    // With tolerance 80 against black, (80, 80, 80) is removed while (81, 0, 0) and (0, 0, 81) are
    // kept. A single channel 81 away keeps a pixel, whereas three channels 80 away (240 in total)
    // still remove it. Removed pixels become (0, 0, 0, 0), and an RGB32 input yields ARGB32.
    const QImage result = removeBackground(image, Qt::black, 80);
    QCOMPARE(result.format(), QImage::Format_ARGB32);
    QCOMPARE(result.pixel(0, 0), qRgba(0, 0, 0, 0));
    QCOMPARE(result.pixel(1, 0), qRgb(81, 0, 0));
    QCOMPARE(result.pixel(2, 0), qRgb(0, 0, 81));
    QCOMPARE(result.pixel(3, 0), qRgba(0, 0, 0, 0));

    // Alpha takes no part in the comparison and is kept when copied.
    QImage translucent(2, 1, QImage::Format_ARGB32);
    translucent.setPixel(0, 0, qRgba(200, 10, 10, 40));
    translucent.setPixel(1, 0, qRgba(10, 10, 10, 255));
    // The background's alpha of 40 plays no part. The red pixel with alpha 40 is kept unchanged,
    // and the opaque (10, 10, 10) is removed.
    const QImage kept = removeBackground(translucent, QColor(0, 0, 0, 40), 80);
    QCOMPARE(kept.pixel(0, 0), qRgba(200, 10, 10, 40));
    QCOMPARE(kept.pixel(1, 0), qRgba(0, 0, 0, 0));
}

void ImageAlgorithmsTest::fillRectReplacesFillPathBlends()
{
    const QColor halfRed(255, 0, 0, 128);
    QImage rectImage(40, 40, QImage::Format_ARGB32);
    rectImage.fill(QColor(0, 0, 255));
    fillRect(rectImage, QRectF(5, 5, 10, 10), halfRed);
    // fillRect writes the colour as is, alpha 128 included. (15, 15) lies just past the rect's
    // last pixel at 14 and keeps its blue.
    QCOMPARE(rectImage.pixel(10, 10), halfRed.rgba());
    QCOMPARE(rectImage.pixel(15, 15), qRgb(0, 0, 255));
    QCOMPARE(rectImage.format(), QImage::Format_ARGB32);

    QImage pathImage(40, 40, QImage::Format_ARGB32);
    pathImage.fill(QColor(0, 0, 255));
    QPainterPath lasso;
    lasso.addPolygon(QPolygonF(QVector<QPointF>{{5, 5}, {30, 5}, {30, 30}, {5, 30}}));
    lasso.closeSubpath();
    // fillPath draws half-transparent red over opaque blue. Red 255 × 128/255 ≈ 128 and blue 255 ×
    // 127/255 ≈ 127, with alpha staying 255; ±1 allows for rounding.
    fillPath(pathImage, lasso, halfRed);
    const QRgb blended = pathImage.pixel(15, 15);
    QCOMPARE(qAlpha(blended), 255);
    QVERIFY(qAbs(qRed(blended) - 128) <= 1);
    QVERIFY(qAbs(qBlue(blended) - 127) <= 1);
    QCOMPARE(pathImage.pixel(35, 35), qRgb(0, 0, 255));

    const QImage before = pathImage;
    // An empty path leaves the image unchanged.
    fillPath(pathImage, QPainterPath(), Qt::green);
    QCOMPARE(pathImage, before);
}

void ImageAlgorithmsTest::cutRectAndLasso()
{
    const QImage image = gradient(100, 80);
    const QImage rect = cutRect(image, QRectF(10, 20, 30, 40));
    QCOMPARE(rect.size(), QSize(30, 40));
    QCOMPARE(rect.pixel(0, 0), image.pixel(10, 20));
    QCOMPARE(rect.format(), image.format());
    // The rect runs past the 100 x 80 image, yet the cut is still 20 x 20. Its pixel (15, 15) maps
    // to (105, 85), outside the source, and has zero colour bits; alpha is masked off before
    // comparing.
    const QImage overhang = cutRect(image, QRectF(90, 70, 20, 20));
    QCOMPARE(overhang.size(), QSize(20, 20));
    QCOMPARE(overhang.pixel(15, 15) & 0x00FFFFFF, 0u);

    QPainterPath lasso;
    // The triangle's bounds are 40 x 40, so cut pixel (5, 5) is source (25, 15), where x + y = 40
    // is below the hypotenuse's 70. Cut pixel (35, 35) is source (55, 45), where 100 exceeds 70,
    // so it is outside.
    lasso.addPolygon(QPolygonF(QVector<QPointF>{{20, 10}, {60, 10}, {20, 50}, {20, 10}}));
    const QImage cut = cutPath(image, lasso);
    QCOMPARE(cut.format(), QImage::Format_ARGB32);
    QCOMPARE(cut.size(), QSize(40, 40));
    QCOMPARE(cut.pixel(5, 5), image.pixel(25, 15)); // inside
    QCOMPARE(qAlpha(cut.pixel(35, 35)), 0);          // outside the triangle
    QVERIFY(cutPath(image, QPainterPath()).isNull());
}

void ImageAlgorithmsTest::rotateQuarterTurnSwapsSize()
{
    const QImage image = gradient(30, 20);
    const QImage turned = rotated(image, 90);
    QCOMPARE(turned.size(), QSize(20, 30));
    // A quarter turn swaps width and height, and the source's top-left pixel ends up at the
    // top-right, x = 19.
    QCOMPARE(turned.pixel(19, 0), image.pixel(0, 0));
    // At 45°, (30 + 20) × cos 45° ≈ 35.4, reported as a width of 36.
    QCOMPARE(rotated(image, 45).size().width(), 36);
}

void ImageAlgorithmsTest::rotatedSizeForetellsRotation()
{
    // The size that lets a rotation be refused must be the size it would have made.
    for (const QSize size : {QSize(37, 23), QSize(1, 400), QSize(64, 64)})
        for (const double angle : {0.0, 90.0, -90.0, 180.0, 270.0, 45.0, 30.0, -17.3, 359.99, 1e-9})
            QCOMPARE(rotatedSize(size, angle), rotated(gradient(size.width(), size.height()), angle).size());
}

void ImageAlgorithmsTest::sharpenUniformAndGrey()
{
    QImage uniform(31, 17, QImage::Format_ARGB32);
    // Sharpening a uniform image changes nothing.
    uniform.fill(qRgba(90, 140, 200, 180));
    QCOMPARE(sharpenImage(uniform), uniform);
    // A premultiplied picture (a free rotation yields one) keeps its colours.
    const QImage premultiplied = uniform.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // A premultiplied input comes back as ARGB32 with the same colours.
    QCOMPARE(sharpenImage(premultiplied), premultiplied.convertToFormat(QImage::Format_ARGB32));

    QImage grey(20, 20, QImage::Format_Grayscale8);
    // Left half grey 100 (x < 10), right half grey 150, so the edge falls between columns 9 and
    // 10.
    grey.fill(100);
    for (int y = 0; y < 20; ++y)
        for (int x = 10; x < 20; ++x)
            grey.setPixel(x, y, qRgb(150, 150, 150));
    const QImage sharp = sharpenImage(grey);
    QCOMPARE(sharp.format(), QImage::Format_ARGB32);
    QCOMPARE(sharp.pixel(9, 10), qRgb(50, 50, 50));   // 5*100 - 3*100 - 150
    QCOMPARE(sharp.pixel(10, 10), qRgb(200, 200, 200)); // 5*150 - 3*150 - 100
    // Away from the edge, the value stays 100.
    QCOMPARE(sharp.pixel(2, 2), qRgb(100, 100, 100));
    QVERIFY(sharpenImage(QImage()).isNull());
}

void ImageAlgorithmsTest::removeBlackBorderCropsToContent_data()
{
    QTest::addColumn<QImage::Format>("format");
    QTest::newRow("RGB32") << QImage::Format_RGB32;
    QTest::newRow("ARGB32") << QImage::Format_ARGB32;
    QTest::newRow("RGB888") << QImage::Format_RGB888;
}

void ImageAlgorithmsTest::removeBlackBorderCropsToContent()
{
    QFETCH(QImage::Format, format);
    // The dark box spans (100, 150) to (899, 1199) inclusive, so a crop to it is 800 x 1050.
    QImage page(1000, 1300, format);
    page.fill(Qt::white);
    QPainter painter(&page);
    painter.fillRect(QRect(QPoint(100, 150), QPoint(899, 1199)), QColor(40, 20, 10));
    painter.fillRect(QRect(300, 400, 100, 50), QColor(250, 240, 0)); // light text inside the dark box
    painter.end();

    QVERIFY(removeBlackBorder(page));
    QCOMPARE(page.size(), QSize(800, 1050));
    QCOMPARE(page.pixel(0, 0), qRgb(40, 20, 10));
    // The text at (300, 400) lands at (200, 250) in the crop, so (250, 270) lies inside it.
    QCOMPARE(page.pixel(250, 270), qRgb(250, 240, 0));
    // RGB888 keeps its format, while RGB32 and ARGB32 both come back as ARGB32.
    QCOMPARE(page.format(), format == QImage::Format_RGB888 ? QImage::Format_RGB888 : QImage::Format_ARGB32);
}

void ImageAlgorithmsTest::removeBlackBorderWithoutContour()
{
    for (QColor colour : {QColor(Qt::white), QColor(120, 30, 200)}) {
        QImage page(300, 200, QImage::Format_RGB32);
        page.fill(colour);
        const QImage before = page;
        // A uniform page, light or coloured, has no border to find. The call returns false and
        // leaves the page as it was.
        QVERIFY(!removeBlackBorder(page));
        QCOMPARE(page, before);
    }
    // An all-dark page is one contour covering the whole page: nothing is cut off.
    QImage dark(300, 200, QImage::Format_RGB32);
    dark.fill(Qt::black);
    QVERIFY(removeBlackBorder(dark));
    QCOMPARE(dark.size(), QSize(300, 200));

    QImage empty;
    // A null image also returns false.
    QVERIFY(!removeBlackBorder(empty));
}

void ImageAlgorithmsTest::perspectiveCornerOrder()
{
    // Four 50 x 40 quadrants, red, green, blue and yellow, together form the box from (50, 40) to
    // (150, 120).
    QImage image(200, 160, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.fillRect(QRect(50, 40, 50, 40), Qt::red);
    painter.fillRect(QRect(100, 40, 50, 40), Qt::green);
    painter.fillRect(QRect(50, 80, 50, 40), Qt::blue);
    painter.fillRect(QRect(100, 80, 50, 40), Qt::yellow);
    painter.end();

    // Clicked bottom-right, top-left, bottom-left, top-right.
    QList<QPointF> points = {{150, 120}, {50, 40}, {50, 120}, {150, 40}};
    // correctPerspective reorders `points` in place to top-left, top-right, bottom-left,
    // bottom-right. It maps the box onto the whole image size, so each output corner shows one
    // quadrant's colour.
    const QImage corrected = correctPerspective(image, points);
    QCOMPARE(points, (QList<QPointF>{{50, 40}, {150, 40}, {50, 120}, {150, 120}}));
    QCOMPARE(corrected.size(), image.size());
    QCOMPARE(corrected.pixel(5, 5), qRgb(255, 0, 0));
    QCOMPARE(corrected.pixel(194, 5), qRgb(0, 255, 0));
    QCOMPARE(corrected.pixel(5, 154), qRgb(0, 0, 255));
    QCOMPARE(corrected.pixel(194, 154), qRgb(255, 255, 0));

    // Equal heights keep their click order before the pairs are put left to right.
    QList<QPointF> level = {{90, 10}, {10, 10}, {80, 90}, {5, 90}};
    // Points are ordered by height. Of the two at y = 10, (90, 10) was clicked first, yet each
    // pair still ends up left to right.
    sortCornerPoints(level);
    QCOMPARE(level, (QList<QPointF>{{10, 10}, {90, 10}, {5, 90}, {80, 90}}));

    QList<QPointF> three = {{1, 1}, {5, 1}, {1, 5}};
    // With fewer than four points, the image is returned unchanged.
    QCOMPARE(correctPerspective(image, three), image);
}

void ImageAlgorithmsTest::deskewStraightensSkewedPage()
{
    const int w = 800;
    const int h = 1000;
    const QImage page = skewedPage(w, h, 3.0);
    const double angle = detectSkewAngle(qImageToMat(page));
    // A page turned 3° must be measured within 0.6° of that.
    QVERIFY2(std::abs(angle - 3.0) < 0.6, qPrintable(QString::number(angle)));

    const QImage straight = deskewImage(page);
    // The output is a square whose side is the page diagonal: √(800² + 1000²) ≈ 1280.6, truncated
    // to 1280.
    const int side = int(std::sqrt(double(w) * w + double(h) * h));
    QCOMPARE(straight.size(), QSize(side, side));
    QCOMPARE(straight.format(), QImage::Format_ARGB32);
    QCOMPARE(qAlpha(straight.pixel(side - 1, side - 1)), 0); // the added area is transparent
    QCOMPARE(qAlpha(straight.pixel(w / 2, h / 2)), 255);

    // The middle line runs level from one end to the other.
    const int lineY = 250 + ((h - 500) / 100 / 2) * 100;
    const double left = darkRowInColumn(straight, 150, lineY - 40, lineY + 40);
    const double right = darkRowInColumn(straight, 650, lineY - 40, lineY + 40);
    QVERIFY(left > 0 && right > 0);
    QVERIFY2(std::abs(left - right) < 4.0, qPrintable(QString("%1 vs %2").arg(left).arg(right)));
    const double skewedLeft = darkRowInColumn(page, 150, lineY - 40, lineY + 40);
    const double skewedRight = darkRowInColumn(page, 650, lineY - 40, lineY + 40);
    // Over the 500 columns between the samples, a 3° slope drops about 500 × tan 3° ≈ 26 rows,
    // hence the 20-row threshold.
    QVERIFY(std::abs(skewedLeft - skewedRight) > 20.0);
}

void ImageAlgorithmsTest::deskewKeepsRgbColours()
{
    QImage page = skewedPage(800, 1000, -2.0, QImage::Format_RGB888);
    QPainter painter(&page);
    painter.fillRect(QRect(380, 480, 40, 40), QColor(200, 30, 60));
    painter.end();
    const QImage straight = deskewImage(page);
    // An RGB888 page stays RGB888. The square at the centre keeps its exact colour, and the added
    // corner area is white instead of transparent.
    QCOMPARE(straight.format(), QImage::Format_RGB888);
    QCOMPARE(straight.pixel(400, 500), qRgb(200, 30, 60));
    QCOMPARE(straight.pixel(straight.width() - 1, straight.height() - 1), qRgb(255, 255, 255));
}

void ImageAlgorithmsTest::deskewBlankPage()
{
    QImage blank(600, 800, QImage::Format_RGB32);
    blank.fill(Qt::white);
    // A blank page gives an angle of exactly 0. deskewImage must then print this debug message and
    // return the page unchanged, in its own format.
    QCOMPARE(detectSkewAngle(qImageToMat(blank)), 0.0);
    QTest::ignoreMessage(QtDebugMsg, "矫正失败！");
    const QImage result = deskewImage(blank);
    QCOMPARE(result, blank);
    QCOMPARE(result.format(), QImage::Format_RGB32);
    // A null image gives a null result.
    QVERIFY(deskewImage(QImage()).isNull());
}

void ImageAlgorithmsTest::deskewHorizontalLinesStillWarps()
{
    const QImage page = skewedPage(800, 1000, 0.0);
    const double angle = detectSkewAngle(qImageToMat(page));
    // Level lines still yield a tiny nonzero angle (under 1e-4), and that is enough for the page
    // to be warped into the 1280 square.
    QVERIFY(angle != 0.0);
    QVERIFY(std::abs(angle) < 1e-4);
    QCOMPARE(deskewImage(page).size(), QSize(1280, 1280));
}

void ImageAlgorithmsTest::wandFourConnectivity()
{
    // Two black squares meeting only at a corner, on white.
    QImage source(20, 20, QImage::Format_RGB32);
    source.fill(Qt::white);
    QPainter painter(&source);
    painter.fillRect(QRect(2, 2, 5, 5), Qt::black);
    painter.fillRect(QRect(7, 7, 5, 5), Qt::black);
    painter.end();

    // The 20 x 20 mask is filled from (3, 3) with black. The count of 25 is exactly the first 5 x
    // 5 square: its last pixel (6, 6) is marked, while (7, 7), which touches it only diagonally,
    // is not reached.
    QImage mask = MagicWandSelection::newMask(source.size());
    MagicWandSelection wand(&source, &mask);
    wand.floodFill(3, 3, qRgb(0, 0, 0));
    QCOMPARE(markedCount(mask), 25);
    QCOMPARE(mask.pixel(6, 6), kMagicWandMark);
    QCOMPARE(mask.pixel(7, 7), kMagicWandUnmarked);
    QCOMPARE(source.pixel(2, 2), kMagicWandMark); // the working copy is marked too
}

void ImageAlgorithmsTest::wandTolerance()
{
    // A row of pixels each differing from the seed (100, 100, 100) in one channel.
    const QList<QRgb> colours = {qRgb(100, 100, 100), qRgb(130, 100, 100), qRgb(100, 70, 100),
                                 qRgba(100, 100, 130, 0), qRgb(131, 100, 100), qRgb(100, 100, 100)};
    // Six pixels in one row. From the seed, pixels 1 to 3 are each 30 away in one channel; pixel 3
    // also has alpha 0.
    QImage source(colours.size(), 1, QImage::Format_ARGB32);
    for (int x = 0; x < colours.size(); ++x)
        source.setPixel(x, 0, colours[x]);
    QImage mask = MagicWandSelection::newMask(source.size());
    MagicWandSelection wand(&source, &mask);
    wand.floodFill(0, 0, source.pixel(0, 0));
    QCOMPARE(markedCount(mask), 4); // within 30 (alpha ignored); 31 stops the fill before the last one
    // Pixel 4 is 31 away and stops the fill. Pixel 5 matches the seed exactly but is reached only
    // through pixel 4, so it stays unmarked.
    QCOMPARE(mask.pixel(4, 0), kMagicWandUnmarked);
    QCOMPARE(mask.pixel(5, 0), kMagicWandUnmarked);
}

void ImageAlgorithmsTest::wandClickOutlineAndAccumulation()
{
    // A 60 x 40 blue rect at (20, 20) and a 50 x 50 red rect at (120, 80), on white.
    QImage picture(200, 150, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.fillRect(QRect(20, 20, 60, 40), QColor(10, 10, 200));
    painter.fillRect(QRect(120, 80, 50, 50), QColor(200, 10, 10));
    painter.end();

    QImage mask;
    QPainterPath outline;
    // The null mask is created at the picture's size in ARGB32, and exactly the blue rect's 2400
    // pixels are marked. The outline covers the click point, lies within a few pixels of the rect,
    // and excludes both the red rect and the white.
    QVERIFY(magicWandClick(picture, mask, QPoint(50, 40), outline));
    QCOMPARE(mask.size(), picture.size());
    QCOMPARE(mask.format(), QImage::Format_ARGB32);
    QCOMPARE(markedCount(mask), 60 * 40);
    QVERIFY(outline.contains(QPointF(50, 40)));
    QVERIFY(!outline.contains(QPointF(145, 105)));
    QVERIFY(!outline.contains(QPointF(100, 10)));
    QVERIFY(outline.boundingRect().adjusted(-2, -2, 2, 2).contains(QRectF(20, 20, 59, 39)));
    QVERIFY(QRectF(15, 15, 70, 50).contains(outline.boundingRect()));
    QCOMPARE(picture.pixel(50, 40), qRgb(10, 10, 200)); // the caller's picture is not marked

    // A second click adds the red rect's 2500 pixels to the same mask, and the outline now covers
    // both regions.
    QVERIFY(magicWandClick(picture, mask, QPoint(140, 100), outline));
    QCOMPARE(markedCount(mask), 60 * 40 + 50 * 50);
    QVERIFY(outline.contains(QPointF(50, 40)));
    QVERIFY(outline.contains(QPointF(145, 105)));
}

void ImageAlgorithmsTest::wandClickEdgeCases()
{
    QImage mask;
    QPainterPath outline;
    outline.addRect(0, 0, 5, 5);
    // A null picture returns false, leaves the mask null and leaves the outline as it was.
    QVERIFY(!magicWandClick(QImage(), mask, QPoint(1, 1), outline));
    QVERIFY(mask.isNull());
    QCOMPARE(outline.boundingRect(), QRectF(0, 0, 5, 5));

    QImage picture(50, 40, QImage::Format_RGB32);
    picture.fill(Qt::gray);
    // With the click one past the right edge, the call still returns true. It creates a 50 x 40
    // mask, marks nothing and empties the outline it was given.
    QVERIFY(magicWandClick(picture, mask, QPoint(50, 10), outline)); // one past the right edge
    QCOMPARE(markedCount(mask), 0);
    QVERIFY(outline.isEmpty());

    // After an edit made the picture larger than the mask, marks beyond it are dropped.
    QImage larger(80, 60, QImage::Format_RGB32);
    larger.fill(Qt::gray);
    // The click at (70, 50) is outside the 50 x 40 mask but inside the 80 x 60 picture. The mask
    // keeps its size, and all 2000 of its pixels, which lie in the grey overlap, are marked.
    QVERIFY(magicWandClick(larger, mask, QPoint(70, 50), outline));
    QCOMPARE(mask.size(), QSize(50, 40));
    QCOMPARE(markedCount(mask), 50 * 40);
}

QTEST_GUILESS_MAIN(ImageAlgorithmsTest)
#include "tst_imagealgorithms.moc"
