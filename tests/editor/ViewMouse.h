#pragma once

#include "editor/ImageView.h"

#include <QApplication>
#include <QList>
#include <QMouseEvent>

// Mouse input on the view's viewport, as a user's hand would give it.
namespace mouse {

inline void send(ImageView& view, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons held)
{
    // Sent directly: QTest's helpers complain when the view leaves a press unaccepted.
    QMouseEvent event(type, pos, view.viewport()->mapToGlobal(pos), button, held, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &event);
}

inline void press(ImageView& view, QPoint pos, Qt::MouseButton button = Qt::LeftButton)
{
    send(view, QEvent::MouseButtonPress, pos, button, button);
}

inline void release(ImageView& view, QPoint pos, Qt::MouseButton button = Qt::LeftButton)
{
    send(view, QEvent::MouseButtonRelease, pos, button, Qt::NoButton);
}

inline void move(ImageView& view, QPoint pos, Qt::MouseButtons held = Qt::LeftButton)
{
    send(view, QEvent::MouseMove, pos, Qt::NoButton, held);
}

inline void click(ImageView& view, QPoint pos, Qt::MouseButton button = Qt::LeftButton)
{
    press(view, pos, button);
    release(view, pos, button);
}

inline void drag(ImageView& view, QPoint from, QPoint to)
{
    press(view, from);
    move(view, (from + to) / 2);
    move(view, to);
    release(view, to);
}

// Lasso points by left clicks; `closeAt` given, a right click there closes the polygon.
inline void lasso(ImageView& view, const QList<QPoint>& points, const QPoint* closeAt = nullptr)
{
    view.setMode(ImageView::LassoMode);
    for (const QPoint& p : points)
        click(view, p);
    if (closeAt)
        click(view, *closeAt, Qt::RightButton);
}

inline void closedLasso(ImageView& view, const QList<QPoint>& points)
{
    lasso(view, points, &points.first());
}

} // namespace mouse
