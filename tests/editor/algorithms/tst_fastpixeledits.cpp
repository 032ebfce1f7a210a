// The scan-line mosaic, background removal and wand against their per-pixel
// definitions, byte for byte, on small images of many formats.
#include "PixelTestImages.h"

#include "editor/algorithms/MagicWand.h"
#include "editor/algorithms/PathRowScanner.h"
#include "editor/algorithms/SelectionEdits.h"
#include "editor/algorithms/reference/ReferenceAlgorithms.h"

#include <QPainterPath>
#include <QPolygonF>
#include <QRandomGenerator>
#include <QTest>
#include <QTransform>

#include <vector>

using PixelTestImages::noise;
using PixelTestImages::patches;
using PixelTestImages::sameBytes;

// Lets the data functions below put image formats and painter paths into QTest columns, so QFETCH
// can read them back.
Q_DECLARE_METATYPE(QImage::Format)
Q_DECLARE_METATYPE(QPainterPath)

namespace {

// Formats swept by the rectangle mosaic and the background tests: 32-bit with and without alpha,
// premultiplied, packed 24-bit, 8-bit grey and 16-bit. Background removal adds Format_Indexed8 to
// this list.
const QList<QImage::Format> kColourFormats = {
    QImage::Format_RGB32,   QImage::Format_ARGB32,    QImage::Format_ARGB32_Premultiplied,
    QImage::Format_RGB888,  QImage::Format_Grayscale8, QImage::Format_RGB16,
    QImage::Format_RGBA8888,
};

using Points = QVector<QPointF>;

// Builds the path with moveTo on the first point and lineTo on each later one, so `polygon` needs
// at least one point. With `close` false the last subpath stays open, which is how an unfinished
// lasso is modelled.
QPainterPath polygonPath(const QVector<QPointF>& polygon, bool close = true)
{
    QPainterPath path;
    path.moveTo(polygon.first());
    for (int i = 1; i < polygon.size(); ++i)
        path.lineTo(polygon[i]);
    if (close)
        path.closeSubpath();
    return path;
}

// Vertices are drawn uniformly from `box`. With `integral`, each coordinate is rounded to a whole
// number, so vertices sit exactly on the integer points where the scanner is compared with
// contains(). For the box (-20, -20, 140, 125) used below, x falls in [-20, 120) and y in [-20,
// 105), so shapes reach past all four sides of a 97 x 83 image.
QPolygonF randomPolygon(QRandomGenerator& random, int points, const QRectF& box, bool integral)
{
    QPolygonF polygon;
    for (int i = 0; i < points; ++i) {
        qreal x = box.left() + random.bounded(box.width());
        qreal y = box.top() + random.bounded(box.height());
        if (integral) {
            x = qRound(x);
            y = qRound(y);
        }
        polygon << QPointF(x, y);
    }
    return polygon;
}

// Selection shapes that stress the inside test: integer vertices (edges through pixel
// centres), horizontal edges on pixel rows, self-intersection under both fill rules,
// open lassos, several subpaths, curves, parts outside a 97 x 83 image.
QList<QPair<QString, QPainterPath>> selectionPaths()
{
    QList<QPair<QString, QPainterPath>> paths;
    // A fixed seed makes each call build the same random shapes, so a row name keeps naming the
    // same path across runs and across the data functions that call this.
    QRandomGenerator random(7);
    paths << qMakePair(QString("triangle"), polygonPath(Points{{10.3, 5.7}, {80.9, 30.2}, {20.1, 70.6}}));
    paths << qMakePair(QString("integer diamond"), polygonPath(Points{{40, 2}, {78, 40}, {40, 78}, {2, 40}}));
    paths << qMakePair(QString("horizontal edges"),
                       polygonPath(Points{{5, 10}, {60, 10}, {60, 30}, {30, 30}, {30, 50}, {5, 50}}));
    paths << qMakePair(QString("open lasso"),
                       polygonPath(Points{{3, 3}, {90, 12}, {50, 60}, {12, 80}}, false));
    paths << qMakePair(QString("partly outside"),
                       polygonPath(Points{{-30.5, -10}, {70, -25}, {130, 60}, {40, 120}}));
    // The five points are visited in star order, so the edges cross and the central pentagon is
    // enclosed twice. The default odd-even rule leaves that centre out, while winding fill keeps
    // it.
    QPainterPath star = polygonPath(Points{{48, 2}, {75, 80}, {5, 30}, {92, 30}, {20, 80}});
    paths << qMakePair(QString("star odd-even"), star);
    // QPainterPath has value semantics, so changing the rule here leaves the odd-even copy already
    // appended untouched.
    star.setFillRule(Qt::WindingFill);
    paths << qMakePair(QString("star winding"), star);
    QPainterPath twoParts = polygonPath(Points{{2, 2}, {30, 4}, {20, 40}});
    // addPolygon starts a second subpath beside the closed triangle, giving one path with two
    // separate parts.
    twoParts.addPolygon(QPolygonF(Points{{50, 50}, {95, 52}, {70, 82}}));
    paths << qMakePair(QString("two subpaths"), twoParts);
    QPainterPath ellipse;
    ellipse.addEllipse(QRectF(10.5, 8.25, 70, 55));
    paths << qMakePair(QString("ellipse (curves)"), ellipse);
    QPainterPath inverted;
    inverted.addRect(QRectF(0, 0, 97, 83));
    // The whole image area minus a triangle: a selection with a hole, whose inside lies on both
    // sides of the triangle's edges.
    inverted = inverted.subtracted(polygonPath(Points{{20, 15}, {70, 22}, {45, 60}}));
    paths << qMakePair(QString("inverted selection"), inverted);
    paths << qMakePair(QString("half-integer vertices"),
                       polygonPath(Points{{10.5, 0.5}, {60.5, 20.5}, {30.5, 60.5}, {0.5, 30.5}}));
    // The triangle spans only 20.2 to 20.8 in x, so it contains no integer point and should select
    // no pixel.
    paths << qMakePair(QString("inside one pixel"), polygonPath(Points{{20.2, 20.2}, {20.8, 20.3}, {20.5, 20.9}}));
    // Goes out along the diagonal and back, so the path encloses no area.
    paths << qMakePair(QString("zero area"), polygonPath(Points{{5, 5}, {50, 50}, {5, 5}}));
    paths << qMakePair(QString("vertical line"), polygonPath(Points{{30, 5}, {30, 60}}));
    QImage picture = patches(97, 83, QImage::Format_RGB32, 3);
    QImage mask;
    QPainterPath outline;
    // The mask starts null and the outline empty. Both clicks accumulate into them, so the outline
    // holds the regions of two wand selections.
    magicWandClick(picture, mask, QPoint(40, 40), outline);
    magicWandClick(picture, mask, QPoint(10, 70), outline);
    paths << qMakePair(QString("wand outline"), outline);
    // Six random polygons with 4, 7, 10, 13, 16 and 19 vertices. Even-numbered ones get integer
    // vertices, the odd ones fractional.
    for (int i = 0; i < 6; ++i) {
        paths << qMakePair(QString("random %1").arg(i),
                           polygonPath(randomPolygon(random, 4 + i * 3, QRectF(-20, -20, 140, 125), i % 2 == 0)));
    }
    return paths;
}

} // namespace

class FastPixelEditsTest : public QObject
{
    Q_OBJECT

private slots:
    void pathScannerMatchesContains_data();
    void pathScannerMatchesContains();
    void mosaicRectMatchesReference_data();
    void mosaicRectMatchesReference();
    void mosaicPathMatchesReference_data();
    void mosaicPathMatchesReference();
    void removeBackgroundMatchesReference_data();
    void removeBackgroundMatchesReference();
    void removeBackgroundPremultipliedExhaustive();
    void floodFillMatchesReference_data();
    void floodFillMatchesReference();
};

void FastPixelEditsTest::pathScannerMatchesContains_data()
{
    QTest::addColumn<QPainterPath>("path");
    for (const auto& entry : selectionPaths())
        QTest::newRow(qPrintable(entry.first)) << entry.second;
    // Besides the shapes above, an empty path and a path holding only a moveTo, neither of which
    // encloses anything.
    QTest::newRow("empty") << QPainterPath();
    QPainterPath point;
    point.moveTo(10, 10);
    QTest::newRow("single point") << point;
}

void FastPixelEditsTest::pathScannerMatchesContains()
{
    QFETCH(QPainterPath, path);
    // scanRow is asked for x from -40 to 139, and the check reads indices 0 to 179 of the buffer.
    // Any nonzero byte counts as inside.
    PathRowScanner scanner(path);
    std::vector<unsigned char> row(200);
    // Rows -40 to 129 and columns -40 to 139 cover the 97 x 83 image and the margins that the
    // outside and random shapes reach.
    for (int y = -40; y < 130; ++y) {
        scanner.scanRow(y, -40, 139, row.data());
        for (int x = -40; x < 140; ++x) {
            // The expected answer is QPainterPath::contains at the integer point (x, y), so both
            // sides use the same pixel sample point and fill rule.
            if (bool(row[size_t(x + 40)]) != path.contains(QPointF(x, y)))
                QFAIL(qPrintable(QString("differs at (%1, %2)").arg(x).arg(y)));
        }
    }
}

void FastPixelEditsTest::mosaicRectMatchesReference_data()
{
    QTest::addColumn<QImage::Format>("format");
    QTest::addColumn<QRectF>("rect");
    // Cases include odd block remainders, clipping on each side, a single corner pixel, a rect
    // wholly outside, and fractional edges near a half.
    const QList<QPair<QString, QRectF>> rects = {
        {"inside, odd blocks", QRectF(3, 4, 77, 61)},
        {"whole image", QRectF(0, 0, 97, 83)},
        {"partly outside", QRectF(-13.4, 40.6, 70.2, 90)},
        {"right and bottom edge", QRectF(47, 33, 60, 60)},
        {"one pixel", QRectF(96, 82, 1, 1)},
        {"outside", QRectF(120, 5, 30, 30)},
        {"fractional", QRectF(10.5, 10.49, 51.5, 50.51)},
    };
    // Every format is paired with every rect. The row name uses the format's enum number and the
    // case label.
    for (QImage::Format format : kColourFormats)
        for (const auto& rect : rects)
            QTest::newRow(qPrintable(QString("%1 %2").arg(format).arg(rect.first))) << format << rect.second;
}

void FastPixelEditsTest::mosaicRectMatchesReference()
{
    QFETCH(QImage::Format, format);
    QFETCH(QRectF, rect);
    // Both implementations start from the same noise image (seed 11) and must end with identical
    // bytes.
    const QImage original = noise(97, 83, format, 11);
    QImage fast = original;
    QImage slow = original;
    ImageAlgorithms::mosaicRect(fast, rect);
    ReferenceAlgorithms::mosaicRect(slow, rect);
    QVERIFY(sameBytes(fast, slow));
}

void FastPixelEditsTest::mosaicPathMatchesReference_data()
{
    QTest::addColumn<QImage::Format>("format");
    QTest::addColumn<QPainterPath>("path");
    // The path mosaic is checked on three formats only: 32-bit opaque, premultiplied and packed
    // 24-bit.
    for (QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB888})
        for (const auto& entry : selectionPaths())
            QTest::newRow(qPrintable(QString("%1 %2").arg(format).arg(entry.first))) << format << entry.second;
}

void FastPixelEditsTest::mosaicPathMatchesReference()
{
    QFETCH(QImage::Format, format);
    QFETCH(QPainterPath, path);
    const QImage original = noise(97, 83, format, 12);
    QImage fast = original;
    QImage slow = original;
    ImageAlgorithms::mosaicPath(fast, path);
    ReferenceAlgorithms::mosaicPath(slow, path);
    QVERIFY(sameBytes(fast, slow));
    // Stops at the first integer point inside the path. If there is one, the mosaic must change
    // some byte; if there is none (the single-pixel triangle, for instance), the image must stay
    // byte-identical to the original.
    bool anyInside = false;
    for (int y = 0; y < original.height() && !anyInside; ++y)
        for (int x = 0; x < original.width() && !anyInside; ++x)
            anyInside = path.contains(QPointF(x, y));
    QCOMPARE(!sameBytes(fast, original), anyInside);
}

void FastPixelEditsTest::removeBackgroundMatchesReference_data()
{
    QTest::addColumn<QImage::Format>("format");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<int>("tolerance");
    // Indexed8 is added here, so removal is also checked on palette images.
    QList<QImage::Format> formats = kColourFormats;
    formats << QImage::Format_Indexed8;
    for (QImage::Format format : formats) {
        // Tolerance 0 and 255 test the two ends of the range. The mixed background also carries an
        // alpha of 17.
        QTest::newRow(qPrintable(QString("%1 black 80").arg(format))) << format << QColor(Qt::black) << 80;
        QTest::newRow(qPrintable(QString("%1 grey 0").arg(format))) << format << QColor(128, 128, 128) << 0;
        QTest::newRow(qPrintable(QString("%1 mixed 100").arg(format))) << format << QColor(200, 30, 90, 17) << 100;
        QTest::newRow(qPrintable(QString("%1 white 255").arg(format))) << format << QColor(Qt::white) << 255;
    }
}

void FastPixelEditsTest::removeBackgroundMatchesReference()
{
    QFETCH(QImage::Format, format);
    QFETCH(QColor, background);
    QFETCH(int, tolerance);
    // removeBackground returns a new image, so one const original feeds both implementations.
    const QImage original = noise(61, 47, format, 13);
    const QImage fast = ImageAlgorithms::removeBackground(original, background, tolerance);
    const QImage slow = ReferenceAlgorithms::removeBackground(original, background, tolerance);
    QVERIFY(sameBytes(fast, slow));
}

void FastPixelEditsTest::removeBackgroundPremultipliedExhaustive()
{
    // Every valid premultiplied (value, alpha) pair, the value in each channel.
    QImage image(256, 256, QImage::Format_ARGB32_Premultiplied);
    // Column is the value and row is the alpha. Clamping to v = min(value, alpha) keeps each
    // channel no larger than alpha, as premultiplied pixels require. For example, alpha 10 and
    // value 200 give v = 10, green 70 % 11 = 4 and blue 0.
    for (int alpha = 0; alpha < 256; ++alpha)
        for (int value = 0; value < 256; ++value) {
            const int v = qMin(value, alpha);
            image.setPixel(value, alpha, qRgba(v, (v * 7) % (alpha + 1), alpha - v, alpha));
        }
    // Three tolerances against the background (3, 1, 2): exact match only, a narrow band, and a
    // wide one.
    for (int tolerance : {0, 3, 80}) {
        const QImage fast = ImageAlgorithms::removeBackground(image, QColor(3, 1, 2), tolerance);
        const QImage slow = ReferenceAlgorithms::removeBackground(image, QColor(3, 1, 2), tolerance);
        QVERIFY(sameBytes(fast, slow));
    }
}

void FastPixelEditsTest::floodFillMatchesReference_data()
{
    QTest::addColumn<QImage::Format>("format");
    QTest::addColumn<QPoint>("seed");
    QTest::addColumn<QSize>("maskSize");
    QTest::addColumn<bool>("seedFromPixel");
    for (QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied,
                                  QImage::Format_ARGB32, QImage::Format_RGB888}) {
        // Seeds at both corners, (0, 0) and the last pixel (96, 82), and two interior points.
        for (const QPoint& seed : {QPoint(0, 0), QPoint(40, 30), QPoint(96, 82), QPoint(13, 77)}) {
            QTest::newRow(qPrintable(QString("%1 (%2,%3)").arg(format).arg(seed.x()).arg(seed.y())))
                << format << seed << QSize(97, 83) << true;
        }
        // Masks smaller and larger than the 97 x 83 picture check how both fills handle a size
        // mismatch.
        QTest::newRow(qPrintable(QString("%1 smaller mask").arg(format))) << format << QPoint(50, 40) << QSize(60, 50) << true;
        QTest::newRow(qPrintable(QString("%1 larger mask").arg(format))) << format << QPoint(50, 40) << QSize(120, 90) << true;
        // x = 97 is one past the last column and x = -1 one before the first. Both seeds lie
        // outside the picture.
        QTest::newRow(qPrintable(QString("%1 outside").arg(format))) << format << QPoint(97, 10) << QSize(97, 83) << true;
        QTest::newRow(qPrintable(QString("%1 negative").arg(format))) << format << QPoint(-1, 10) << QSize(97, 83) << true;
        // The seed colour here is a fixed grey rather than the colour under the seed.
        QTest::newRow(qPrintable(QString("%1 foreign seed colour").arg(format))) << format << QPoint(20, 20) << QSize(97, 83) << false;
    }
}

void FastPixelEditsTest::floodFillMatchesReference()
{
    QFETCH(QImage::Format, format);
    QFETCH(QPoint, seed);
    QFETCH(QSize, maskSize);
    QFETCH(bool, seedFromPixel);
    const QImage picture = patches(97, 83, format, 14);
    // pixel() is read only when the seed is a valid coordinate. Out-of-range seeds and the
    // foreign-colour row use qRgb(128, 128, 128).
    const QRgb seedColor = seedFromPixel && picture.valid(seed) ? picture.pixel(seed) : qRgb(128, 128, 128);

    // Each side works on its own copy of the picture, since the fill writes marks into its source
    // as well as its mask.
    QImage fastSource = picture;
    QImage fastMask = MagicWandSelection::newMask(maskSize);
    MagicWandSelection wand(&fastSource, &fastMask);
    wand.floodFill(seed.x(), seed.y(), seedColor);

    QImage slowSource = picture;
    QImage slowMask = MagicWandSelection::newMask(maskSize);
    // The reference is given kMagicWandTolerance explicitly, while the fast wand takes no
    // tolerance argument. The comparison therefore holds only if both fills use that same value.
    ReferenceAlgorithms::floodFill(slowSource, slowMask, seed.x(), seed.y(), seedColor, kMagicWandTolerance);

    // Both the marked working copy and the mask must match byte for byte.
    QVERIFY(sameBytes(fastSource, slowSource));
    QVERIFY(sameBytes(fastMask, slowMask));
}

QTEST_GUILESS_MAIN(FastPixelEditsTest)
#include "tst_fastpixeledits.moc"
