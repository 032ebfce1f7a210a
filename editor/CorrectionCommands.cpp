/*
 * Four undoable corrections on ImageEditCommand. Each redo builds a new image from m_before with
 * an ImageAlgorithms function and hands it to setResult. The static deskew and black-border
 * helpers forward to those functions, so they can also be used without a command. Manual
 * correction acts only when it has at least four points.
 */
#include "editor/CorrectionCommands.h"

#include "editor/ImageView.h"
#include "editor/algorithms/ImageCorrections.h"

AutoDeskewCommand::AutoDeskewCommand(ImageView* view, QImage* image, QUndoCommand* parent)
    : ImageEditCommand(view, image, parent)
{
}

AutoDeskewCommand::~AutoDeskewCommand() = default;

void AutoDeskewCommand::redo()
{
    // The result is computed afresh from m_before on every redo, so redoing after an undo starts
    // again from the same source image.
    setResult(deskewImage(m_before));
}

double AutoDeskewCommand::detectSkewAngle(const cv::Mat& mat)
{
    return ImageAlgorithms::detectSkewAngle(mat);
}

QImage AutoDeskewCommand::deskewImage(const QImage& image)
{
    return ImageAlgorithms::deskewImage(image);
}

AutoSharpeningCommand::AutoSharpeningCommand(ImageView* view, QImage* image, QUndoCommand* parent)
    : ImageEditCommand(view, image, parent)
{
}

AutoSharpeningCommand::~AutoSharpeningCommand() = default;

void AutoSharpeningCommand::redo()
{
    setResult(ImageAlgorithms::sharpenImage(m_before));
}

RemoveBlackBorderCommand::RemoveBlackBorderCommand(ImageView* view, QImage* image, QUndoCommand* parent)
    : ImageEditCommand(view, image, parent)
{
    // This is the only command here that sets its own undo text.
    setText(QStringLiteral("Remove Black Border"));
}

RemoveBlackBorderCommand::~RemoveBlackBorderCommand() = default;

void RemoveBlackBorderCommand::redo()
{
    // removeBlackBorder works in place, so it is given a copy and m_before stays as it was.
    QImage result = m_before;
    removeBlackBorder(result);
    setResult(result);
}

void RemoveBlackBorderCommand::removeBlackBorder(QImage& image)
{
    ImageAlgorithms::removeBlackBorder(image);
}

ManualCorrectionCommand::ManualCorrectionCommand(ImageView* view, QImage* image, QList<QPointF> points,
                                                 QUndoCommand* parent)
    : ImageEditCommand(view, image, parent)
    , m_points(std::move(points))
{
}

ManualCorrectionCommand::~ManualCorrectionCommand() = default;

void ManualCorrectionCommand::redo()
{
    // With fewer than four points, such as three clicks, redo returns without calling setResult,
    // and the command changes nothing.
    if (m_points.size() < 4)
        return;
    setResult(ImageAlgorithms::correctPerspective(m_before, m_points));
}
