#pragma once

#include <QImage>
#include <QObject>
#include <QPainterPath>
#include <QPoint>

constexpr QRgb kMagicWandMark = 0xFFFF0000;
constexpr QRgb kMagicWandUnmarked = 0xFFFFFFFF;
constexpr int kMagicWandTolerance = 30;

// Marks the 4-connected region of similar colour around a pixel, in a working copy of
// the picture and in the wand's mask. Lives for one wand click.
class MagicWandSelection : public QObject
{
public:
    // `source` is the working copy (it gets marked too); `mask` is the wand's mask,
    // which may differ in size from the source (marks outside it are dropped).
    MagicWandSelection(QImage* source, QImage* mask, int tolerance = kMagicWandTolerance,
                       QObject* parent = nullptr);

    // Marks with kMagicWandMark every pixel of the 4-connected region containing (x, y)
    // whose red, green and blue each lie within the tolerance of `seedColor` (alpha is
    // not compared). A point outside the source marks nothing.
    void floodFill(int x, int y, QRgb seedColor);

    // A fresh mask of `size`: Format_ARGB32 filled with kMagicWandUnmarked.
    static QImage newMask(const QSize& size);

    // The outline of everything marked in `mask` (Format_ARGB32): grey conversion,
    // Canny (30, 90), outer contours with simple chain approximation, one closed
    // subpath per contour.
    static QPainterPath maskOutline(const QImage& mask);

private:
    QImage* m_source;
    QImage* m_mask;
    int m_width;
    int m_height;
    int m_tolerance;
};

// One wand click on `picture` at image point `point`: returns false, changing nothing,
// when the picture is null or empty. Otherwise creates `mask` when it is null
// (newMask of the picture's size), marks the region around `point` (nothing when the
// point lies outside the picture), and sets `outline` to the outline of the whole mask.
bool magicWandClick(const QImage& picture, QImage& mask, const QPoint& point,
                    QPainterPath& outline);
