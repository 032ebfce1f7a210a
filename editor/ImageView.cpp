/*
 * Shows m_image through a pixmap item in a checkerboard scene whose coordinates are the picture's
 * pixels, and turns menu actions and mouse input into edits. Each edit is a command pushed on
 * m_undoStack: the push runs its redo, a command's result reaches m_image through setResult, which
 * emits imageChanged, and updateImage then copies m_image into the pixmap. Loading emits
 * imageChanged before newImageLoaded, so resetStatus sizes the scene from the new pixmap. Mouse
 * handlers branch on m_mode: pen and eraser strokes paint the pixmap directly and become a command
 * only on release, while rectangle, lasso and wand selections end as the scene item held in
 * m_selectionItem.
 */
#include "editor/ImageView.h"

#include "core/ImageFiles.h"
#include "core/InputLimits.h"
#include "editor/CheckerboardGraphicsScene.h"
#include "editor/CorrectionCommands.h"
#include "editor/EditCommands.h"
#include "editor/algorithms/MagicWand.h"
#include "editor/algorithms/SelectionEdits.h"

#include <QDebug>
#include <QFileInfo>
#include <QGraphicsEllipseItem>
#include <QGraphicsPathItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QRubberBand>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

namespace {

// Blue at alpha 100 of 255, so the picture stays visible under rectangle and inverted selections.
const QColor kSelectionFill(0, 0, 255, 100);

// Open polyline from the first point through the rest in order; callers pass at least one point,
// since first() needs a non-empty list.
QPainterPath polylineThrough(const QList<QPointF>& points)
{
    QPainterPath path(points.first());
    for (int i = 1; i < points.size(); ++i)
        path.lineTo(points.at(i));
    return path;
}

} // namespace

ImageView::ImageView(QWidget* parent)
    : QGraphicsView(parent)
{
    setRenderHint(QPainter::Antialiasing);
    setRenderHint(QPainter::SmoothPixmapTransform);

    m_scene = new CheckerboardGraphicsScene(this);
    setScene(m_scene);

    m_pixmapItem = new QGraphicsPixmapItem();
    m_scene->addItem(m_pixmapItem);

    setDragMode(QGraphicsView::NoDrag);
    // Once ten commands are on the stack, pushing another drops the oldest, so at most ten edits
    // can be undone.
    m_undoStack.setUndoLimit(10);

    // Our own slots must run before anything the window connects later.
    connect(this, &ImageView::imageChanged, this, &ImageView::updateImage);
    connect(this, &ImageView::newImageLoaded, this, &ImageView::resetStatus);
    connect(this, &ImageView::editUndo, this, &ImageView::onEditUndo);
}

ImageView::~ImageView()
{
    // A stroke that never saw its release was never pushed: the stack does not own it.
    delete m_pendingCommand;
    m_pendingCommand = nullptr;

    // Items go before the scene: a deleted QGraphicsItem takes itself out of its scene, so the
    // scene does not delete them a second time.
    delete m_selectionItem;
    m_selectionItem = nullptr;
    clearControlPoints();
    delete m_pixmapItem;
    m_pixmapItem = nullptr;
    delete m_scene;
    m_scene = nullptr;
}

void ImageView::readImage(const QString& path, bool rememberPath)
{
    emit beginBusy();
    m_image = readImageFile(path);
    if (rememberPath)
        m_filePath = path;
    // imageChanged must come before newImageLoaded: resetStatus reads the pixmap's size, which
    // updateImage sets from the new m_image.
    emit imageChanged();
    emit newImageLoaded();
    emit endBusy();
}

void ImageView::loadImage(QString path)
{
    // Remembers the path, so later saveImage and reloadImage use this file.
    readImage(path, true);
}

void ImageView::openImage(QString path)
{
    readImage(path, false);
}

void ImageView::reloadImage()
{
    // Reading again emits newImageLoaded, which clears the undo history along with every unsaved
    // edit.
    readImage(m_filePath, true);
}

bool ImageView::saveImage()
{
    return saveImageAs(m_filePath);
}

bool ImageView::saveImageAs(QString path)
{
    // The picture replaces the file only once it is written whole; a device or
    // pipe chosen as the target is refused (the replacement would be renamed
    // over it, and a pipe without a reader would block us).
    const QFileInfo target(path);
    // Writes the pixmap, that is the picture as shown; the && skips writing for a target that
    // exists but is no regular file.
    const bool ok = !(target.exists() && !target.isFile())
        && writeImageFileSafely(m_pixmapItem->pixmap().toImage(), path, writableFormatOf(path));
    emit imageSaved(path);
    return ok;
}

void ImageView::printImage()
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageOrientation(QPageLayout::Portrait);
    printer.setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter);
    printer.setFullPage(false);
    printer.setPageSize(QPageSize(QPageSize::A4));

    QPrintPreviewDialog dialog(&printer, parentWidget());
    connect(&dialog, &QPrintPreviewDialog::paintRequested, this, &ImageView::onPaintRequested);
    dialog.setWindowFlags(Qt::Window);
    dialog.setWindowTitle(tr("打印预览"));
    dialog.exec();
}

void ImageView::onPaintRequested(QPrinter* printer)
{
    QPainter painter(printer);
    const QPixmap pixmap = m_pixmapItem->pixmap();
    if (pixmap.isNull())
        return; // a blank page rather than a window of zero size
    const QRect area = painter.viewport();
    QSize size = pixmap.size();
    // Fits the picture into the printable area with its aspect kept: a 2000 x 1000 pixmap in a
    // 4000 x 6000 area becomes 4000 x 2000, placed at the area's top-left.
    size.scale(area.size(), Qt::KeepAspectRatio);
    painter.setViewport(area.x(), area.y(), size.width(), size.height());
    // The window is the pixmap's own rectangle, so drawing in pixel coordinates lands scaled into
    // that viewport, two device units per pixel in the example.
    painter.setWindow(pixmap.rect());
    painter.drawPixmap(0, 0, pixmap);
    painter.end();
}

void ImageView::updateImage()
{
    // Converts the whole image on every change, which also replaces any stroke painted on the
    // pixmap but not yet pushed.
    m_pixmapItem->setPixmap(QPixmap::fromImage(m_image));
    m_scene->update();
}

void ImageView::resetStatus()
{
    // A new picture starts with an empty history, so undo cannot reach edits made to the previous
    // one.
    m_undoStack.clear();
    // A stroke begun on the previous picture must not be pushed onto this one: its undo would
    // bring the old picture back under the new file name.
    delete m_pendingCommand;
    m_pendingCommand = nullptr;
    m_pixmapItem->setTransform(QTransform());
    replaceSelection(nullptr);
    m_zoomLevel = 1.0;
    m_isSelecting = false;
    m_lassoClosed = false;
    m_drawPath = QPainterPath();
    m_selectRect = QRect();
    m_points.clear();
    clearControlPoints();
    m_maskImage = QImage();
    const QPixmap pixmap = m_pixmapItem->pixmap();
    // The pixmap already holds the new picture, since imageChanged ran updateImage before this
    // slot.
    m_scene->setSceneRect(0, 0, pixmap.width(), pixmap.height());
    fitImageToView();
    m_scene->update();
}

void ImageView::onEditUndo()
{
    fitImageToView();
}

void ImageView::fitImageToView()
{
    const QSizeF viewportSize = viewport()->size();
    const QPixmap pixmap = m_pixmapItem->pixmap();
    // The pixmap's own rectangle, without the half-pixel margin the item adds for fast rendering.
    const QRectF bounds(QPointF(0, 0), QSizeF(pixmap.size()));

    // A null pixmap keeps the current transform, which also avoids dividing by a zero height or
    // width.
    if (!pixmap.isNull()) {
        // The smaller ratio fits both sides: an 800 x 600 viewport and a 1600 x 800 pixmap give
        // min(600/800, 800/1600) = 0.5.
        const double scale = std::min(viewportSize.height() / pixmap.height(),
                                      viewportSize.width() / pixmap.width());
        setTransform(QTransform::fromScale(scale, scale));
    }

    // The scene rectangle follows the picture, so where the picture sits in the scene does not
    // show; it stays at the origin so that scene points remain the picture's pixel coordinates
    // for every later selection, stroke and click (a picture moved after a crop would take
    // the edits off the area the user marked).
    m_pixmapItem->setPos(0, 0);
    m_scene->setSceneRect(m_pixmapItem->mapRectToScene(bounds));
}

void ImageView::zoomBy(double factor)
{
    // The zoom is clamped to [0.1, 10]: 9.5 × 1.1 gives 10.45, stored as 10.
    double zoom = m_zoomLevel * factor;
    if (zoom < 0.1)
        zoom = 0.1;
    else
        zoom = std::min(zoom, 10.0);
    // At a limit the clamped value equals the current one, so nothing moves and no zoomChanged is
    // emitted.
    if (zoom == m_zoomLevel)
        return;

    // Zooms about the point of the last press in zoom mode, which mousePressEvent stores in
    // m_pressPos.
    const QPoint anchor = m_pressPos.toPoint();
    const QPointF before = mapToScene(anchor);
    m_zoomLevel = zoom;
    // Replaces the whole view transform, so the zoom is absolute and any scale set by
    // fitImageToView is discarded.
    setTransform(QTransform::fromScale(zoom, zoom));
    // Bring `before` back under the pointer: scroll by how far the new scale moved it away.
    scrollByPixels(viewportTransform().map(before) - QPointF(anchor));
    emit zoomChanged(m_zoomLevel);
}

void ImageView::wheelEvent(QWheelEvent* event)
{
    setTransformationAnchor(QGraphicsView::AnchorViewCenter);
    // Only a positive vertical delta zooms in; any other, including a purely horizontal wheel
    // movement, zooms out by the same step.
    const double factor = event->angleDelta().y() > 0 ? 1.15 : 1.0 / 1.15;
    scale(factor, factor);
    // Centre the picture horizontally: its middle column goes to the viewport's middle (a
    // picture narrower than the view is centred by the view's alignment already).
    const QPointF middle = m_pixmapItem->mapToScene(QPointF(m_pixmapItem->pixmap().width() / 2.0, 0));
    scrollByPixels(QPointF(viewportTransform().map(middle).x() - viewport()->width() / 2.0, 0));
    event->accept();
}

void ImageView::scrollByPixels(QPointF shift)
{
    // Scroll bar values are viewport pixels; each bar clamps to its range.
    horizontalScrollBar()->setValue(qRound(horizontalScrollBar()->value() + shift.x()));
    verticalScrollBar()->setValue(qRound(verticalScrollBar()->value() + shift.y()));
}

void ImageView::resizeEvent(QResizeEvent* event)
{
    // The selection is not rescaled here: the view's own transform already zooms it, and an
    // extra item scale would show it away from the pixels that the edits change.
    QGraphicsView::resizeEvent(event);
}

void ImageView::showWarning(const QString& text)
{
    QMessageBox::warning(this, tr("错误"), text);
}

// The view owns the selection item: the previous one is taken out of the scene and deleted, and
// nullptr just clears. Callers never pass the item already held, as it would be deleted before
// being stored.
void ImageView::replaceSelection(QGraphicsItem* item)
{
    if (m_selectionItem) {
        m_scene->removeItem(m_selectionItem);
        delete m_selectionItem;
    }
    m_selectionItem = item;
}

void ImageView::setPathSelection(const QPainterPath& path)
{
    // addPath already puts the new item in the scene, so replaceSelection removes only the old
    // one; the hatched brush sets wand and lasso selections apart from the translucent fill of the
    // others.
    QGraphicsPathItem* item = m_scene->addPath(path, m_pen, QBrush(Qt::blue, Qt::BDiagPattern));
    item->setZValue(1);
    replaceSelection(item);
}

void ImageView::setInvertedSelection(const QPainterPath& path)
{
    // Stores the item without releasing any earlier selection, so callers clear m_selectionItem
    // first, as invertSelection does.
    auto* item = new QGraphicsPathItem(path);
    item->setTransformOriginPoint(m_pixmapItem->transformOriginPoint());
    item->setBrush(kSelectionFill);
    item->setZValue(1);
    m_scene->addItem(item);
    m_selectionItem = item;
}

void ImageView::clearControlPoints()
{
    for (QGraphicsEllipseItem* marker : qAsConst(m_controlItems)) {
        if (m_scene)
            m_scene->removeItem(marker);
        delete marker;
    }
    m_controlItems.clear();
}

void ImageView::setMode(int mode)
{
    m_mode = mode;
    // Changing mode drops any half-entered lasso or correction points and their markers.
    m_lassoClosed = false;
    m_points.clear();
    clearControlPoints();
}

void ImageView::invertSelection()
{
    if (!m_selectionItem) {
        showWarning(tr("当前没有选中的区域"));
        return;
    }

    // The old item leaves the scene before the new one arrives, but is deleted only after its
    // geometry has been read.
    QGraphicsItem* old = m_selectionItem;
    m_scene->removeItem(old);
    m_selectionItem = nullptr;

    QPainterPath inverted;
    if (auto* pathItem = qgraphicsitem_cast<QGraphicsPathItem*>(old)) {
        QPainterPath whole;
        whole.addRect(m_scene->sceneRect());
        inverted = whole.subtracted(pathItem->path());
    } else if (auto* rectItem = qgraphicsitem_cast<QGraphicsRectItem*>(old)) {
        const QRect r = rectItem->rect().toRect();
        const int w = m_image.width();
        const int h = m_image.height();
        // Four bands around the rectangle: for a 100 x 80 image and r at (10, 20) of 30 x 40,
        // right() is 39 and bottom() 59, giving a top band of 100 x 20, a left one of 10 x 40, a
        // right one from x 40 of 60 x 40 and a bottom one from y 60 of 100 x 20.
        inverted.addRect(0, 0, w, r.top());
        inverted.addRect(0, r.top(), r.left(), r.height());
        inverted.addRect(r.right() + 1, r.top(), w - r.right() - 1, r.height());
        inverted.addRect(0, r.bottom() + 1, w, h - r.bottom() - 1);
    }
    // Any other item type leaves the path empty, so the new selection covers nothing.
    setInvertedSelection(inverted);
    delete old;
    m_scene->update();
}

void ImageView::mosaicSelection()
{
    if (!m_selectionItem) {
        showWarning(tr("当前没有选中的区域供填充马赛克"));
        return;
    }
    m_undoStack.push(new MosaicFillCommand(this, &m_image, m_selectionItem, nullptr));
}

void ImageView::autoDeskew()
{
    m_undoStack.push(new AutoDeskewCommand(this, &m_image, nullptr));
}

void ImageView::autoSharpen()
{
    if (m_image.isNull()) {
        showWarning(tr("当前没有图像可用于锐化处理"));
        return;
    }
    m_undoStack.push(new AutoSharpeningCommand(this, &m_image, nullptr));
}

void ImageView::cutSelection()
{
    if (!m_selectionItem) {
        showWarning(tr("当前没有选中的区域供剪切"));
        return;
    }
    // The command keeps its own copy of the selection's geometry, so the item can be dropped right
    // after the push.
    m_undoStack.push(new CutSelectionCommand(this, &m_image, m_selectionItem, nullptr));
    replaceSelection(nullptr);
    fitImageToView();
}

void ImageView::fillSelection(const QColor& color)
{
    if (!m_selectionItem) {
        showWarning(tr("当前没有选中的区域供填充颜色"));
        return;
    }
    m_undoStack.push(new FillSelectionCommand(this, &m_image, color, m_selectionItem, nullptr));
}

void ImageView::removeBackground(const QColor& background, int tolerance)
{
    m_undoStack.push(new RemoveBackgroundCommand(this, &m_image, background, tolerance, nullptr));
}

void ImageView::removeBlackBorder()
{
    // An empty picture pushes nothing, so the undo history stays as it was.
    if (m_image.isNull() || m_image.width() == 0 || m_image.height() == 0)
        return;
    m_undoStack.push(new RemoveBlackBorderCommand(this, &m_image, nullptr));
}

void ImageView::rotateImage(double angle)
{
    // A free angle grows the picture; a turn whose result would be over the page limit is
    // refused before anything changes.
    const QSize turned = ImageAlgorithms::rotatedSize(m_image.size(), angle);
    if (!m_image.isNull() && !InputLimits::fitsPageLimit(turned.width(), turned.height())) {
        qDebug().noquote() << QString("Rotation refused: the picture would be %1 x %2 pixels, over the page limit")
                                  .arg(turned.width()).arg(turned.height());
        return;
    }
    // The selection is dropped, as its outline no longer matches the turned pixels; deleting it
    // also takes it out of the scene.
    delete m_selectionItem;
    m_selectionItem = nullptr;
    m_undoStack.push(new RotateImageCommand(this, &m_image, angle, nullptr));
}

void ImageView::correctPerspective()
{
    if (m_image.isNull() || m_points.size() < 4) {
        showWarning(tr("当前没有足够的图像或控制点可用于纠偏处理"));
        return;
    }
    pushPerspectiveCorrection();
}

void ImageView::pushPerspectiveCorrection()
{
    m_undoStack.push(new ManualCorrectionCommand(this, &m_image, m_points, nullptr));
}

void ImageView::paintStroke()
{
    QPen strokePen;
    if (m_mode == PenMode) {
        strokePen = m_pen;
    } else {
        strokePen = QPen(QBrush(Qt::white, Qt::SolidPattern), 10, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    }
    // m_image is not touched here; on release the painted pixmap becomes the stroke command's
    // after-image.
    QImage canvas = m_pixmapItem->pixmap().toImage();
    if (canvas.isNull())
        return;
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(strokePen);
        painter.setBrush(Qt::NoBrush);
        // The whole path since the press is drawn each time, onto a pixmap that already shows its
        // earlier part.
        painter.drawPath(m_drawPath);
    }
    m_pixmapItem->setPixmap(QPixmap::fromImage(canvas));
    m_scene->update();
}

void ImageView::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->pos();
    const QPointF scenePoint = mapToScene(pos);
    const bool left = event->button() == Qt::LeftButton;

    switch (m_mode) {
    case SelectMagicMode:
        // A left click that selects nothing returns without passing the event to QGraphicsView.
        if (left && !magicWandClick(pos))
            return;
        break;
    case ViewZoomMode:
        setDragMode(QGraphicsView::NoDrag);
        setRenderHint(QPainter::SmoothPixmapTransform);
        m_pressPos = pos;
        break;
    case EraseMode:
    case PenMode:
        if (left) {
            // A press whose release never came must not leak its unpushed stroke.
            delete m_pendingCommand;
            // The command copies m_image here, so its undo brings back the picture as it was
            // before this stroke.
            m_pendingCommand = new TwoStepCommand(this, &m_image, nullptr);
            m_drawPath.moveTo(scenePoint);
        }
        break;
    case SelectRectMode:
        if (left) {
            m_isSelecting = true;
            delete m_rubberBand;
            m_rubberBand = new QRubberBand(QRubberBand::Rectangle, this);
            m_selectOrigin = pos;
            m_rubberBand->setGeometry(QRect(m_selectOrigin.toPoint(), QSize(0, 0)));
            m_rubberBand->show();
            replaceSelection(nullptr);
            // A zero-size rectangle item at the press point stands for the selection while
            // dragging; the release replaces it.
            replaceSelection(m_scene->addRect(QRectF(m_selectOrigin, QSizeF(0, 0))));
        }
        break;
    case LassoMode:
        if (left && !m_lassoClosed) {
            m_points.append(scenePoint);
            if (m_points.size() >= 2)
                setPathSelection(polylineThrough(m_points));
        } else if (event->button() == Qt::RightButton && !m_lassoClosed && !m_points.isEmpty()) {
            // A right click closes the polygon by repeating the first point and leaves lasso mode;
            // setMode then clears the collected points.
            m_points.append(m_points.first());
            setPathSelection(polylineThrough(m_points));
            m_lassoClosed = true;
            setMode(DefaultViewMode);
            m_points.clear();
        }
        break;
    case ManualCorrectionMode:
        if (m_image.isNull())
            return;
        // Takes at most four points; further presses add nothing until a release pushes the
        // correction and leaves the mode.
        if (m_points.size() != 4) {
            m_points.append(scenePoint);
            QGraphicsEllipseItem* marker = new QGraphicsEllipseItem(scenePoint.x() - 5, scenePoint.y() - 5, 10, 10);
            marker->setBrush(QBrush(Qt::red, Qt::SolidPattern));
            marker->setZValue(1);
            m_scene->addItem(marker);
            m_controlItems.append(marker);
        }
        break;
    case HandViewMode:
        // With ScrollHandDrag, the base class call below pans the view as the mouse moves.
        if (left)
            setDragMode(QGraphicsView::ScrollHandDrag);
        break;
    default:
        break;
    }
    QGraphicsView::mousePressEvent(event);
}

void ImageView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->pos();
    const bool leftHeld = event->buttons() & Qt::LeftButton;

    switch (m_mode) {
    case ViewZoomMode:
        m_movePos = pos;
        break;
    case EraseMode:
    case PenMode:
        // Only a stroke that began in this mode and survived any load since is painted.
        if (leftHeld && m_pendingCommand) {
            m_drawPath.lineTo(mapToScene(pos));
            paintStroke();
        }
        break;
    case SelectRectMode:
        if (m_isSelecting && m_rubberBand && leftHeld) {
            // normalized() keeps the band valid when it is dragged up or to the left of its
            // origin.
            m_rubberBand->setGeometry(QRect(m_selectOrigin.toPoint(), pos).normalized());
            if (auto* rectItem = qgraphicsitem_cast<QGraphicsRectItem*>(m_selectionItem))
                rectItem->setRect(m_selectRect);
        }
        break;
    case LassoMode:
        if (!m_points.isEmpty() && leftHeld) {
            QPainterPath preview = polylineThrough(m_points);
            preview.lineTo(mapToScene(pos));
            if (auto* pathItem = qgraphicsitem_cast<QGraphicsPathItem*>(m_selectionItem))
                pathItem->setPath(preview);
        }
        break;
    default:
        break;
    }
    QGraphicsView::mouseMoveEvent(event);
}

void ImageView::mouseReleaseEvent(QMouseEvent* event)
{
    const bool left = event->button() == Qt::LeftButton;

    switch (m_mode) {
    case SelectMagicMode:
        // Any release in wand mode switches to hand mode, so each wand selection needs the mode
        // chosen again.
        setMode(HandViewMode);
        break;
    case ViewZoomMode:
        if (left)
            zoomBy(1.1);
        else if (event->button() == Qt::RightButton)
            zoomBy(0.9);
        break;
    case EraseMode:
    case PenMode:
        if (left && m_pendingCommand) {
            // The cast holds: the only object ever stored in m_pendingCommand is a TwoStepCommand.
            static_cast<TwoStepCommand*>(m_pendingCommand)->setAfterImage(m_pixmapItem->pixmap().toImage());
            QUndoCommand* command = m_pendingCommand;
            // Cleared before the push, because the stack now owns the command and the destructor
            // deletes only an unpushed one.
            m_pendingCommand = nullptr;
            m_undoStack.push(command);
            m_drawPath = QPainterPath();
        }
        break;
    case SelectRectMode:
        if (left && m_rubberBand) {
            const QRect band = m_rubberBand->geometry();
            m_rubberBand->hide();
            // The band is in viewport pixels; mapping it to the scene gives picture pixels at the
            // current zoom and scroll.
            m_selectRect = mapToScene(band).boundingRect().toRect();
            auto* item = new QGraphicsRectItem(m_selectRect);
            item->setTransformOriginPoint(m_pixmapItem->transformOriginPoint());
            item->setBrush(kSelectionFill);
            item->setZValue(1);
            replaceSelection(nullptr);
            m_scene->addItem(item);
            m_selectionItem = item;
            m_isSelecting = false;
        }
        break;
    case ManualCorrectionMode:
        if (m_points.size() >= 4) {
            if (m_image.isNull())
                showWarning(tr("当前没有足够的图像或控制点可用于纠偏处理"));
            else
                pushPerspectiveCorrection();
            setMode(DefaultViewMode);
        }
        break;
    case HandViewMode:
        if (left) {
            setInteractive(true);
            setDragMode(QGraphicsView::NoDrag);
            setCursor(Qt::ArrowCursor);
        }
        break;
    default:
        break;
    }
    QGraphicsView::mouseReleaseEvent(event);
}

bool ImageView::magicWandClick(const QPoint& viewportPos)
{
    const QPointF scenePoint = mapToScene(viewportPos);
    // The cast truncates toward zero: scene point (12.7, 3.4) reads pixel (12, 3), and -0.5 also
    // lands on 0.
    const int x = static_cast<int>(scenePoint.x());
    const int y = static_cast<int>(scenePoint.y());

    // The wand reads the picture as shown, so a stroke under way counts too.
    const QImage picture = m_pixmapItem->pixmap().toImage();
    QPainterPath outline;
    if (!::magicWandClick(picture, m_maskImage, QPoint(x, y), outline))
        return false;
    setPathSelection(outline);
    m_scene->update();
    return true;
}
