#pragma once

#include "editor/ImageEditCommand.h"

#include <QColor>

class QGraphicsItem;
class QGraphicsPathItem;
class QGraphicsRectItem;

// A pen or eraser stroke: the view paints it and hands over the result.
class TwoStepCommand : public ImageEditCommand
{
public:
    TwoStepCommand(ImageView* view, QImage* image, QUndoCommand* parent = nullptr);
    ~TwoStepCommand() override;

    void setAfterImage(const QImage& image);
    void redo() override;

private:
    QImage m_after;
};

class RotateImageCommand : public ImageEditCommand
{
public:
    RotateImageCommand(ImageView* view, QImage* image, double angle, QUndoCommand* parent = nullptr);
    ~RotateImageCommand() override;

    void redo() override;

private:
    double m_angle;
};

// Base of the commands that act on a selection. Keeps its own parentless copy of the
// selection's geometry, since the view may drop its item right after the push.
class SelectionEditCommand : public ImageEditCommand
{
public:
    SelectionEditCommand(ImageView* view, QImage* image, QGraphicsItem* selection, QUndoCommand* parent);
    ~SelectionEditCommand() override;

protected:
    QGraphicsPathItem* m_pathItem = nullptr;
    QGraphicsRectItem* m_rectItem = nullptr;
};

class CutSelectionCommand : public SelectionEditCommand
{
public:
    CutSelectionCommand(ImageView* view, QImage* image, QGraphicsItem* selection, QUndoCommand* parent = nullptr);
    ~CutSelectionCommand() override;

    void undo() override;
    void redo() override;
};

class FillSelectionCommand : public SelectionEditCommand
{
public:
    FillSelectionCommand(ImageView* view, QImage* image, const QColor& color, QGraphicsItem* selection,
                         QUndoCommand* parent = nullptr);
    ~FillSelectionCommand() override;

    void redo() override;

private:
    QColor m_color;
};

class MosaicFillCommand : public SelectionEditCommand
{
public:
    MosaicFillCommand(ImageView* view, QImage* image, QGraphicsItem* selection, QUndoCommand* parent = nullptr);
    ~MosaicFillCommand() override;

    void redo() override;
};

class RemoveBackgroundCommand : public ImageEditCommand
{
public:
    RemoveBackgroundCommand(ImageView* view, QImage* image, const QColor& background, int tolerance,
                            QUndoCommand* parent = nullptr);
    ~RemoveBackgroundCommand() override;

    void redo() override;

private:
    QColor m_background;
    int m_tolerance;
};
