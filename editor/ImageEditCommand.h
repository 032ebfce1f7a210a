#pragma once

#include <QImage>
#include <QUndoCommand>

class ImageView;

// Shared shape of every edit: keeps the picture before the edit, and undo writes it
// back into the view's image and tells the view. Subclasses compute the edit in redo().
class ImageEditCommand : public QUndoCommand
{
public:
    ImageEditCommand(ImageView* view, QImage* image, QUndoCommand* parent);
    ~ImageEditCommand() override;

    void undo() override;

protected:
    // Stores the result in the view's image and emits imageChanged().
    void setResult(const QImage& result);

    ImageView* m_view;
    QImage* m_target;
    QImage m_before;
};
