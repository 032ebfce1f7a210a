/*
 * Undoable image edits on ImageEditCommand. TwoStepCommand applies an image supplied earlier
 * through setAfterImage. The rotate and background commands compute their result from m_before on
 * each redo. Selection commands copy the selection's path or rectangle into items they own when
 * constructed, so later changes to the scene's selection do not alter them. Their redo cuts, fills
 * or pixelates that region of a copy of m_before. Cut also emits the view's editUndo after
 * undoing, and mosaic emits imageChanged after its result.
 */
#include "editor/EditCommands.h"

#include "editor/ImageView.h"
#include "editor/algorithms/SelectionEdits.h"

#include <QGraphicsPathItem>
#include <QGraphicsRectItem>
#include <QObject>

TwoStepCommand::TwoStepCommand(ImageView* view, QImage* image, QUndoCommand* parent)
    : ImageEditCommand(view, image, parent)
{
}

TwoStepCommand::~TwoStepCommand() = default;

// Until this is called, m_after is a null QImage, and redo passes that null image to setResult.
void TwoStepCommand::setAfterImage(const QImage& image)
{
    m_after = image;
}

void TwoStepCommand::redo()
{
    // Nothing is recomputed here. Redo always reapplies the stored image.
    setResult(m_after);
}

RotateImageCommand::RotateImageCommand(ImageView* view, QImage* image, double angle, QUndoCommand* parent)
    : ImageEditCommand(view, image, parent)
    , m_angle(angle)
{
}

RotateImageCommand::~RotateImageCommand() = default;

void RotateImageCommand::redo()
{
    // Rotating from m_before on every redo keeps repeated undo and redo from stacking rotations.
    setResult(ImageAlgorithms::rotated(m_before, m_angle));
}

SelectionEditCommand::SelectionEditCommand(ImageView* view, QImage* image, QGraphicsItem* selection,
                                           QUndoCommand* parent)
    : ImageEditCommand(view, image, parent)
{
    // Only the geometry is copied, not the item's position or transform. A path is checked first;
    // a selection of neither type creates no item.
    if (auto* path = qgraphicsitem_cast<QGraphicsPathItem*>(selection))
        m_pathItem = new QGraphicsPathItem(path->path());
    else if (auto* rect = qgraphicsitem_cast<QGraphicsRectItem*>(selection))
        m_rectItem = new QGraphicsRectItem(rect->rect());
}

SelectionEditCommand::~SelectionEditCommand()
{
    // These copies are owned by the command and are never put in a scene, so the command must
    // delete them.
    delete m_pathItem;
    delete m_rectItem;
}

CutSelectionCommand::CutSelectionCommand(ImageView* view, QImage* image, QGraphicsItem* selection,
                                         QUndoCommand* parent)
    : SelectionEditCommand(view, image, selection, parent)
{
    setText(QObject::tr("剪切选区"));
}

CutSelectionCommand::~CutSelectionCommand() = default;

void CutSelectionCommand::redo()
{
    // The rectangle takes precedence over the path. With neither, the result is an unchanged copy
    // of m_before, which still goes through setResult.
    if (m_rectItem)
        setResult(ImageAlgorithms::cutRect(m_before, m_rectItem->rect()));
    else if (m_pathItem)
        setResult(ImageAlgorithms::cutPath(m_before, m_pathItem->path()));
    else
        setResult(m_before);
}

void CutSelectionCommand::undo()
{
    SelectionEditCommand::undo();
    // The base undo runs first, so the image is already restored when editUndo is emitted.
    emit m_view->editUndo();
}

FillSelectionCommand::FillSelectionCommand(ImageView* view, QImage* image, const QColor& color,
                                           QGraphicsItem* selection, QUndoCommand* parent)
    : SelectionEditCommand(view, image, selection, parent)
    , m_color(color)
{
}

FillSelectionCommand::~FillSelectionCommand() = default;

void FillSelectionCommand::redo()
{
    // The fill works in place on this copy. With no shape, the copy passes through unchanged.
    QImage result = m_before;
    if (m_rectItem)
        ImageAlgorithms::fillRect(result, m_rectItem->rect(), m_color);
    else if (m_pathItem)
        ImageAlgorithms::fillPath(result, m_pathItem->path(), m_color);
    setResult(result);
}

MosaicFillCommand::MosaicFillCommand(ImageView* view, QImage* image, QGraphicsItem* selection,
                                     QUndoCommand* parent)
    : SelectionEditCommand(view, image, selection, parent)
{
}

MosaicFillCommand::~MosaicFillCommand() = default;

void MosaicFillCommand::redo()
{
    // The mosaic also works in place on a copy, leaving m_before for undo.
    QImage result = m_before;
    if (m_rectItem)
        ImageAlgorithms::mosaicRect(result, m_rectItem->rect());
    else if (m_pathItem)
        ImageAlgorithms::mosaicPath(result, m_pathItem->path());
    // The mosaic reports its change itself and the command once more: pages get two events.
    setResult(result);
    emit m_view->imageChanged();
}

RemoveBackgroundCommand::RemoveBackgroundCommand(ImageView* view, QImage* image, const QColor& background,
                                                 int tolerance, QUndoCommand* parent)
    : ImageEditCommand(view, image, parent)
    , m_background(background)
    , m_tolerance(tolerance)
{
}

RemoveBackgroundCommand::~RemoveBackgroundCommand() = default;

void RemoveBackgroundCommand::redo()
{
    // Background colour and tolerance are kept from construction, so every redo repeats the same
    // removal on m_before.
    setResult(ImageAlgorithms::removeBackground(m_before, m_background, m_tolerance));
}
