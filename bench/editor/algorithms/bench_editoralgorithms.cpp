// Times every editor image algorithm on an A4 page at 300 dpi (2480 x 3508, colour),
// and the per-pixel definitions of the mosaic, the background removal and the wand
// fill in the same run. Run by hand: bench_editoralgorithms [repeats]
#include "editor/algorithms/ImageAlgorithms.h"
#include "editor/algorithms/reference/ReferenceAlgorithms.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace ImageAlgorithms;

namespace {

// Repeat count for the timed algorithms; main replaces it with the first argument, never below 1,
// while every per-pixel reference is timed with a count of 1.
int g_repeats = 3;

// Best of the repeats, in milliseconds; `prepare` runs untimed before each repeat.
double timeBest(const std::function<void()>& prepare, const std::function<void()>& work, int repeats)
{
    // Starting above any real time lets the first repeat set the best; a count of zero would
    // return this value, which main never passes.
    double best = 1e300;
    for (int i = 0; i < repeats; ++i) {
        prepare();
        QElapsedTimer timer;
        timer.start();
        work();
        // Nanoseconds over 1e6 keep sub-millisecond precision, e.g. 12 345 678 ns gives 12.3 ms;
        // `prepare` runs before the timer starts, so copies stay out of the figure.
        best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}

void report(const char* name, double ms, double referenceMs = -1)
{
    // A negative reference means there is none; otherwise the factor is reference over fast time,
    // e.g. 900 ms over 30 ms prints x30.
    if (referenceMs < 0)
        std::printf("%-44s %10.1f ms\n", name, ms);
    else
        std::printf("%-44s %10.1f ms   reference %10.1f ms   x%.0f\n", name, ms, referenceMs, referenceMs / ms);
    // Flushing after every line shows each result at once, even when stdout is piped and later
    // timings run long.
    std::fflush(stdout);
}

// A scanned-looking colour page: white paper with a photo-like block, coloured
// rectangles, and dark text lines turned by 1.5 degrees.
QImage makePage()
{
    QImage page(2480, 3508, QImage::Format_RGB32);
    page.fill(Qt::white);
    // A fixed seed draws the same noisy photo on every run, so timings from different runs compare
    // on identical pixels.
    QRandomGenerator random(2480);
    QImage photo(900, 700, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(photo.scanLine(y));
        for (int x = 0; x < photo.width(); ++x)
            line[x] = qRgb((x + random.bounded(40)) % 256, (y + random.bounded(40)) % 256, (x * y / 97) % 256);
    }
    QPainter painter(&page);
    // The photo covers x 1300 to 2199 and y 300 to 999, beside the blue rectangle drawn next.
    painter.drawImage(1300, 300, photo);
    painter.fillRect(QRect(300, 300, 700, 400), QColor(30, 90, 160));
    painter.fillRect(QRect(300, 2900, 1800, 250), QColor(200, 180, 40));
    // Translating to the page centre, rotating and translating back turns the later drawing about
    // the middle; the rectangles drawn before stay upright.
    painter.translate(1240, 1754);
    painter.rotate(1.5);
    painter.translate(-1240, -1754);
    painter.setPen(QPen(QColor(20, 20, 20), 6));
    // Lines every 60 rows from 1200 to 2760, 27 in all, of length 1500 plus y mod 300, e.g. y 1260
    // gives 1560.
    for (int y = 1200; y < 2800; y += 60)
        painter.drawLine(QPointF(300, y), QPointF(300 + 1500 + (y % 300), y));
    painter.end();
    return page;
}

QPainterPath lasso()
{
    QPainterPath path;
    const QVector<QPointF> points = {{200, 150}, {2300, 400}, {2100, 1800}, {2400, 3300},
                                     {900, 3400}, {150, 2600}, {600, 1500}, {180, 900}};
    path.addPolygon(QPolygonF(points));
    path.closeSubpath();
    return path;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // atoi returns 0 for a non-number, which the clamp turns into 1.
    if (argc > 1)
        g_repeats = std::max(1, atoi(argv[1]));
    const QImage page = makePage();
    std::printf("page %d x %d, format %d, best of %d runs; references run once\n\n", page.width(),
                page.height(), int(page.format()), g_repeats);

    QImage work;
    // The mosaics, fills and border removal change the image in place, so each repeat needs its
    // own copy of the untouched page.
    auto fresh = [&] { work = page.copy(); };
    const QRectF selection(150, 120, 2200, 3250);
    const QPainterPath path = lasso();

    // Mosaic, rectangle and lasso, against the per-pixel definition.
    report("mosaic, rectangle 2200 x 3250", timeBest(fresh, [&] { mosaicRect(work, selection); }, g_repeats),
           timeBest(fresh, [&] { ReferenceAlgorithms::mosaicRect(work, selection); }, 1));
    report("mosaic, lasso of 8 points", timeBest(fresh, [&] { mosaicPath(work, path); }, g_repeats),
           timeBest(fresh, [&] { ReferenceAlgorithms::mosaicPath(work, path); }, 1));

    QImage out;
    report("remove background (black, 80)",
           timeBest([] {}, [&] { out = removeBackground(page, Qt::black, 80); }, g_repeats),
           timeBest([] {}, [&] { out = ReferenceAlgorithms::removeBackground(page, Qt::black, 80); }, 1));

    // The wand on the white paper: most of the page is one region.
    QImage mask;
    QImage source;
    auto freshWand = [&] {
        source = page.copy();
        // Each repeat gets a new source and an unmarked mask, so no fill starts from pixels a
        // previous repeat marked.
        mask = MagicWandSelection::newMask(page.size());
    };
    int marked = 0;
    const double fill = timeBest(freshWand, [&] {
        // The wand object is built inside the timed work, so its construction counts in the fill
        // time.
        MagicWandSelection wand(&source, &mask);
        wand.floodFill(100, 100, source.pixel(100, 100));
    }, g_repeats);
    // Counted before the reference run, since freshWand replaces the mask there; afterwards the
    // count would describe the reference's mask.
    for (int y = 0; y < mask.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
        marked += int(std::count(line, line + mask.width(), kMagicWandMark));
    }
    const double fillReference = timeBest(freshWand, [&] {
        ReferenceAlgorithms::floodFill(source, mask, 100, 100, source.pixel(100, 100), kMagicWandTolerance);
    }, 1);
    // For example 7 000 000 marked of 2480 x 3508 = 8 699 840 pixels prints 80%.
    std::printf("  (wand region: %d pixels, %.0f%% of the page)\n", marked, 100.0 * marked / (page.width() * page.height()));
    report("wand flood fill, white paper", fill, fillReference);
    // The outline is traced from whatever mask the last fill left, untouched by this timing's
    // empty prepare.
    report("wand outline of the mask (grey, Canny, contours)",
           timeBest([] {}, [&] { MagicWandSelection::maskOutline(mask); }, g_repeats));
    QPainterPath outline;
    // Resetting the mask to a null image before each repeat makes every click start without an
    // earlier mask.
    report("wand click (fill + outline), fresh mask", timeBest([&] { mask = QImage(); }, [&] {
        magicWandClick(page, mask, QPoint(100, 100), outline);
    }, g_repeats));
    std::printf("\n");

    report("fill rectangle (source mode)", timeBest(fresh, [&] { fillRect(work, selection, QColor(255, 0, 0, 128)); }, g_repeats));
    report("fill lasso (source-over, translucent)", timeBest(fresh, [&] { fillPath(work, path, QColor(255, 0, 0, 128)); }, g_repeats));
    report("cut rectangle", timeBest([] {}, [&] { out = cutRect(page, selection); }, g_repeats));
    report("cut lasso", timeBest([] {}, [&] { out = cutPath(page, path); }, g_repeats));
    report("rotate 90 degrees", timeBest([] {}, [&] { out = rotated(page, 90); }, g_repeats));
    report("rotate 3 degrees", timeBest([] {}, [&] { out = rotated(page, 3); }, g_repeats));
    report("sharpen", timeBest([] {}, [&] { out = sharpenImage(page); }, g_repeats));
    report("deskew (Canny + Hough + warp)", timeBest([] {}, [&] { out = deskewImage(page); }, g_repeats));
    // Run once, untimed, only to print the angle the deskew works from.
    std::printf("  (skew found: %.3f degrees)\n", detectSkewAngle(qImageToMat(page)));
    report("remove black border", timeBest(fresh, [&] { removeBlackBorder(work); }, g_repeats));
    QList<QPointF> corners;
    // The four corners are set before every repeat, outside the timing.
    report("perspective correction", timeBest([&] { corners = {{2300, 3300}, {150, 100}, {200, 3400}, {2400, 80}}; },
                                              [&] { out = correctPerspective(page, corners); }, g_repeats));
    cv::Mat mat;
    // The matrix kept here is the input of the next timing, so these two must stay in this order.
    report("qImageToMat", timeBest([] {}, [&] { mat = qImageToMat(page); }, g_repeats));
    report("matToQImage", timeBest([] {}, [&] { out = matToQImage(mat); }, g_repeats));

    QTemporaryDir dir;
    const QString file = dir.filePath("page.png");
    // Written once, untimed; the temporary folder and the file are removed when main returns.
    page.save(file);
    report("load the page from PNG (QImage::load)", timeBest([] {}, [&] { out.load(file); }, g_repeats));
    return 0;
}
