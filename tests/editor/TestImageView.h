#pragma once

#include "editor/ImageView.h"
#include "tests/editor/ViewMouse.h"

#include <QApplication>
#include <QImage>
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
