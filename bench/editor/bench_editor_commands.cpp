// Times every edit of the image editor as the user meets it: the view's operation builds the
// command, the push runs its redo, and the view redraws its pixmap. Also one magic-wand click on a
// large uniform area and loading a page-sized PNG. Run by hand:
//   bench_editor_commands [repeats]
#include "editor/ImageView.h"
#include "editor/algorithms/reference/ReferenceAlgorithms.h"
#include "tests/editor/ViewMouse.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsItem>
#include <QGraphicsPathItem>
#include <QGraphicsRectItem>
#include <QGraphicsPixmapItem>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

const QSize kPage(2480, 3508); // A4 at 300 dpi

// A colour page: soft gradient, a dark frame for the border search, slightly skewed text lines
// for the deskew, and a large white area for the wand.
QImage makePage()
{
    QImage page(kPage, QImage::Format_ARGB32);
    for (int y = 0; y < page.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(page.scanLine(y));
        for (int x = 0; x < page.width(); ++x)
            line[x] = qRgb(180 + x % 60, 170 + y % 80, 200 + (x + y) % 50);
    }
    QPainter painter(&page);
    painter.fillRect(200, 200, 2080, 3108, Qt::white);
    painter.save();
    painter.translate(kPage.width() / 2.0, kPage.height() / 2.0);
    painter.rotate(2);
    painter.translate(-kPage.width() / 2.0, -kPage.height() / 2.0);
    for (int y = 400; y < 1800; y += 60)
        painter.fillRect(350, y, 1700, 14, QColor(30, 30, 40));
    painter.restore();
    painter.setPen(QPen(QColor(20, 20, 20), 30));
    painter.drawRect(100, 100, 2280, 3308);
    return page;
}

double timeMs(const std::function<void()>& run)
{
    QElapsedTimer timer;
    timer.start();
    run();
    return timer.nsecsElapsed() / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void clickScenePoint(ImageView& view, QPointF scenePoint, Qt::MouseButton button = Qt::LeftButton)
{
    mouse::click(view, view.mapFromScene(scenePoint), button);
}

void selectRect(ImageView& view, const QRect& rect)
{
    // The page is larger than the viewport: the drag covers the rectangle's corners as shown.
    view.setMode(ImageView::SelectRectMode);
    const QPoint from = view.mapFromScene(rect.topLeft());
    const QPoint to = view.mapFromScene(rect.bottomRight());
    mouse::press(view, from);
    mouse::move(view, to);
    mouse::release(view, to);
}

void selectLasso(ImageView& view)
{
    view.setMode(ImageView::LassoMode);
    for (QPointF p : {QPointF(150, 150), QPointF(2300, 300), QPointF(2200, 3300), QPointF(300, 3000)})
        clickScenePoint(view, p);
    clickScenePoint(view, QPointF(150, 150), Qt::RightButton);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int repeats = argc > 1 ? std::max(1, atoi(argv[1])) : 3;

    QTemporaryDir dir;
    const QString path = dir.filePath("page.png");
    makePage().save(path);

    ImageView view;
    view.resize(1240, 1754); // half the page: the fit scale is 0.5
    view.show();

    std::vector<double> loads;
    for (int i = 0; i < repeats; ++i)
        loads.push_back(timeMs([&] { view.loadImage(path); }));
    std::printf("%-34s %9.1f ms\n", "loadImage 2480x3508 PNG", median(loads));

    struct Edit {
        const char* name;
        std::function<void()> prepare;
        std::function<void()> run;
    };
    const QRect area(300, 300, 1800, 2800);
    const std::vector<Edit> edits = {
        {"rotate 90", [] {}, [&] { view.rotateImage(90); }},
        {"rotate 7", [] {}, [&] { view.rotateImage(7); }},
        {"cut rectangle", [&] { selectRect(view, area); }, [&] { view.cutSelection(); }},
        {"cut lasso", [&] { selectLasso(view); }, [&] { view.cutSelection(); }},
        {"fill rectangle", [&] { selectRect(view, area); }, [&] { view.fillSelection(QColor(255, 0, 0, 128)); }},
        {"fill lasso", [&] { selectLasso(view); }, [&] { view.fillSelection(QColor(255, 0, 0, 128)); }},
        {"mosaic rectangle", [&] { selectRect(view, area); }, [&] { view.mosaicSelection(); }},
        {"mosaic lasso", [&] { selectLasso(view); }, [&] { view.mosaicSelection(); }},
        {"remove background", [] {}, [&] { view.removeBackground(Qt::black, 80); }},
        {"auto deskew", [] {}, [&] { view.autoDeskew(); }},
        {"auto sharpen", [] {}, [&] { view.autoSharpen(); }},
        {"remove black border", [] {}, [&] { view.removeBlackBorder(); }},
        {"perspective correction",
         [&] {
             view.setMode(ImageView::ManualCorrectionMode);
             for (QPointF p : {QPointF(2300, 3300), QPointF(150, 120), QPointF(100, 3400), QPointF(2400, 90)})
                 clickScenePoint(view, p);
             view.m_undoStack.undo(); // the fourth click ran it; time the redo below
         },
         [&] { view.m_undoStack.redo(); }},
    };

    std::map<std::string, double> measured;
    for (const Edit& edit : edits) {
        std::vector<double> times;
        for (int i = 0; i < repeats; ++i) {
            view.loadImage(path);
            edit.prepare();
            times.push_back(timeMs(edit.run));
            if (view.m_undoStack.count() != 1)
                std::printf("  (%s pushed %d commands)\n", edit.name, view.m_undoStack.count());
        }
        measured[edit.name] = median(times);
        std::printf("%-34s %9.1f ms   -> %d x %d\n", edit.name, median(times), view.image().width(),
                    view.image().height());
    }

    // Undo and redo of a finished edit only swap images and redraw.
    view.loadImage(path);
    view.autoSharpen();
    std::vector<double> swaps;
    for (int i = 0; i < repeats; ++i)
        swaps.push_back(timeMs([&] { view.m_undoStack.undo(); view.m_undoStack.redo(); }) / 2);
    std::printf("%-34s %9.1f ms\n", "undo or redo (image swap + redraw)", median(swaps));

    // A pen stroke repaints the whole path onto a copy of the whole picture on every move.
    view.loadImage(path);
    view.setMode(ImageView::PenMode);
    const int moves = 20;
    const double stroke = timeMs([&] {
        mouse::press(view, view.mapFromScene(QPointF(400, 400)));
        for (int i = 1; i <= moves; ++i)
            mouse::move(view, view.mapFromScene(QPointF(400 + i * 50, 400 + i * 20)));
        mouse::release(view, view.mapFromScene(QPointF(1400, 800)));
    });
    std::printf("%-34s %9.1f ms   (%d moves, %.1f ms per move)\n", "pen stroke incl. push", stroke, moves,
                stroke / (moves + 1));

    // One wand click inside the large white area (about 2080 x 3108 pixels).
    std::vector<double> wand;
    for (int i = 0; i < repeats; ++i) {
        view.loadImage(path);
        view.setMode(ImageView::SelectMagicMode);
        const QPoint pos = view.mapFromScene(QPointF(1200, 2600));
        wand.push_back(timeMs([&] { mouse::press(view, pos); }));
        mouse::release(view, pos);
    }
    const QRectF selected = view.selectionItem() ? view.selectionItem()->boundingRect() : QRectF();
    std::printf("%-34s %9.1f ms   -> outline %.0f x %.0f\n", "magic wand click (white area)", median(wand),
                selected.width(), selected.height());
    const double wandClick = median(wand);

    // The per-pixel definitions on the same page and the same selections, once each: the
    // commands above include building the command and redrawing the view, these do not.
    const QImage page(path);
    view.loadImage(path);
    selectRect(view, area);
    const QRectF rect = qgraphicsitem_cast<QGraphicsRectItem*>(view.selectionItem())->rect();
    selectLasso(view);
    const QPainterPath lasso = qgraphicsitem_cast<QGraphicsPathItem*>(view.selectionItem())->path();

    std::printf("\nper-pixel reference (same page, same selection)   reference   command   ratio\n");
    auto compare = [&](const char* name, double command, const std::function<void()>& reference) {
        const double ref = timeMs(reference);
        std::printf("%-34s %14.1f ms %7.1f ms %6.1fx\n", name, ref, command, ref / command);
    };
    compare("mosaic rectangle", measured["mosaic rectangle"], [&] {
        QImage copy = page;
        ReferenceAlgorithms::mosaicRect(copy, rect);
    });
    compare("mosaic lasso", measured["mosaic lasso"], [&] {
        QImage copy = page;
        ReferenceAlgorithms::mosaicPath(copy, lasso);
    });
    compare("remove background", measured["remove background"], [&] {
        ReferenceAlgorithms::removeBackground(page, Qt::black, 80);
    });
    compare("wand (reference: fill only)", wandClick, [&] {
        QImage source = page.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QImage mask(source.size(), QImage::Format_ARGB32);
        mask.fill(0xFFFFFFFF);
        ReferenceAlgorithms::floodFill(source, mask, 1200, 2600, source.pixel(1200, 2600), 30);
    });
    return 0;
}
