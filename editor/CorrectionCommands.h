#pragma once

#include "editor/ImageEditCommand.h"

#include <QList>
#include <QPointF>
#include <opencv2/core.hpp>

// Straightens a skewed page onto a square canvas the size of its diagonal.
class AutoDeskewCommand : public ImageEditCommand
{
public:
    AutoDeskewCommand(ImageView* view, QImage* image, QUndoCommand* parent = nullptr);
    ~AutoDeskewCommand() override;

    void redo() override;

    static double detectSkewAngle(const cv::Mat& mat);
    static QImage deskewImage(const QImage& image);
};

class AutoSharpeningCommand : public ImageEditCommand
{
public:
    AutoSharpeningCommand(ImageView* view, QImage* image, QUndoCommand* parent = nullptr);
    ~AutoSharpeningCommand() override;

    void redo() override;
};

// Crops the image to its dark content.
class RemoveBlackBorderCommand : public ImageEditCommand
{
public:
    RemoveBlackBorderCommand(ImageView* view, QImage* image, QUndoCommand* parent = nullptr);
    ~RemoveBlackBorderCommand() override;

    void redo() override;

    static void removeBlackBorder(QImage& image);
};

// Four-point perspective correction; the points are kept sorted as corners once applied.
class ManualCorrectionCommand : public ImageEditCommand
{
public:
    ManualCorrectionCommand(ImageView* view, QImage* image, QList<QPointF> points, QUndoCommand* parent = nullptr);
    ~ManualCorrectionCommand() override;

    void redo() override;

    const QList<QPointF>& points() const { return m_points; }

private:
    QList<QPointF> m_points;
};
