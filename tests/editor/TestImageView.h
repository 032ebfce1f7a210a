#pragma once

#include "editor/ImageView.h"

#include <QApplication>
#include <QImage>
#include <QList>
#include <QMouseEvent>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

// ImageView whose warnings are recorded instead of shown, so a test never meets a modal box.
class TestImageView : public ImageView
{
public:
    explicit TestImageView(QWidget* parent = nullptr)
        : ImageView(parent)
    {
        // A viewport of exactly the widget's size keeps the scene-to-viewport mapping simple.
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }

    QStringList warnings;

protected:
    void showWarning(const QString& text) override { warnings.append(text); }
};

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

// A view of `size` showing `image` at scale 1, so viewport and scene coordinates agree.
inline void showAtScaleOne(TestImageView& view, const QString& path, QSize size)
{
    view.resize(size);
    view.show();
    view.loadImage(path);
}

// Fixture of the view tests: a fresh view and a private folder for the pictures it loads.
class ImageViewFixture : public QObject
{
    Q_OBJECT

protected:
    QString writeImage(const QString& name, const QImage& image)
    {
        const QString path = m_dir->filePath(name);
        if (!image.save(path))
            qFatal("cannot write test image %s", qPrintable(path));
        return path;
    }

    QTemporaryDir* m_dir = nullptr;
    TestImageView* m_view = nullptr;

private slots:
    void init()
    {
        m_dir = new QTemporaryDir;
        QVERIFY(m_dir->isValid());
        m_view = new TestImageView;
    }

    void cleanup()
    {
        delete m_view;
        m_view = nullptr;
        delete m_dir;
        m_dir = nullptr;
    }
};
