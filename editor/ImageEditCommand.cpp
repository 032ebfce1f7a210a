/*
 * Keeps a copy of the target image taken at construction; undo writes that copy back through
 * setResult, which also emits the view's imageChanged so the display follows.
 */
#include "editor/ImageEditCommand.h"

#include "editor/ImageView.h"

ImageEditCommand::ImageEditCommand(ImageView* view, QImage* image, QUndoCommand* parent)
    : QUndoCommand(parent)
    , m_view(view)
    , m_target(image)
    , m_before(*image)
{
}

ImageEditCommand::~ImageEditCommand() = default;

void ImageEditCommand::undo()
{
    setResult(m_before);
}

void ImageEditCommand::setResult(const QImage& result)
{
    *m_target = result;
    emit m_view->imageChanged();
}
