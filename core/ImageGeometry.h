#pragma once

#include <QImage>
#include <QPolygonF>
#include <QSize>
#include <QTransform>

// How a turned picture is laid out. Header-only: the editor's widget-free
// algorithms and the image list both turn pictures and must agree on the size
// that a turn gives before they decide to make it.
namespace ImageGeometry {

// A turn by angle degrees about the picture's centre.
inline QTransform rotationAboutCentre(const QSize& size, double angle)
{
    const qreal cx = size.width() / 2.0;
    const qreal cy = size.height() / 2.0;
    QTransform transform;
    transform.translate(cx, cy);
    transform.rotate(angle, Qt::ZAxis);
    transform.translate(-cx, -cy);
    return transform;
}

// The size QImage::transformed gives a picture of this size turned by angle:
// no turn and a half turn keep it, an exact quarter turn swaps it, any other
// angle takes the aligned bounding rectangle of the corners.
inline QSize rotatedSize(const QSize& size, double angle)
{
    const QTransform matrix = QImage::trueMatrix(rotationAboutCentre(size, angle), size.width(), size.height());
    if (matrix.type() <= QTransform::TxScale)
        return size;
    if (matrix.m11() == 0 && matrix.m22() == 0 && qAbs(matrix.m12()) == 1 && matrix.m21() == -matrix.m12())
        return size.transposed();
    return matrix.map(QPolygonF(QRectF(QPointF(0, 0), QSizeF(size)))).boundingRect().toAlignedRect().size();
}

} // namespace ImageGeometry
