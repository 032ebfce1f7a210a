/*
 * Declares the editor canvas: the picture in m_image, the undo stack its edits go on, the mode
 * that decides how mouse input is read, and the state each mode builds between press, move and
 * release. Accessors give read-only views of that state, and showWarning is virtual so a subclass
 * can replace the modal box.
 */
#pragma once

#include <QGraphicsView>
#include <QImage>
#include <QList>
#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <QRect>
#include <QUndoStack>
#include <QVector>

class CheckerboardGraphicsScene;
class QGraphicsEllipseItem;
class QGraphicsItem;
class QGraphicsPixmapItem;
class QPrinter;
class QRubberBand;
class QUndoCommand;

// Canvas of the image editor: shows m_image on a checkerboard, zooms, loads,
// saves and prints it, and turns mouse input into selections and undoable edits.
// Scene coordinates are the image's pixel coordinates.
class ImageView : public QGraphicsView
{
    Q_OBJECT
public:
    // These are the ints that setMode stores in m_mode; setMode takes a plain int, so these names
    // are how callers pick a mode.
    enum EditMode {
        DefaultViewMode = 0,
        SelectMagicMode = 1,
        ViewZoomMode = 2,
        EraseMode = 3,
        PenMode = 4,
        SelectRectMode = 5,
        LassoMode = 6,
        ManualCorrectionMode = 7,
        HandViewMode = 8,
    };

    explicit ImageView(QWidget* parent = nullptr);
    ~ImageView() override;

    void loadImage(QString path);
    void openImage(QString path);
    void reloadImage();
    bool saveImage();
    bool saveImageAs(QString path);
    void printImage();
    void zoomBy(double factor);
    void fitImageToView();

    void setMode(int mode);
    // Non-const reference: changes made through it style the next pen stroke and new wand or lasso
    // outlines.
    QPen& pen() { return m_pen; }

    void invertSelection();
    void mosaicSelection();
    void autoDeskew();
    void autoSharpen();
    void cutSelection();
    void fillSelection(const QColor& color);
    void removeBackground(const QColor& background, int tolerance);
    void removeBlackBorder();
    void rotateImage(double angle);

    // Read access for the window and for tests.
    const QImage& image() const { return m_image; }
    QString filePath() const { return m_filePath; }
    int mode() const { return m_mode; }
    double zoomLevel() const { return m_zoomLevel; }
    QGraphicsItem* selectionItem() const { return m_selectionItem; }
    QGraphicsPixmapItem* pixmapItem() const { return m_pixmapItem; }
    const QList<QPointF>& points() const { return m_points; }
    const QVector<QGraphicsEllipseItem*>& controlItems() const { return m_controlItems; }
    const QImage& maskImage() const { return m_maskImage; }

    // Public: code outside the view can push, undo and redo on it directly; the constructor limits
    // it to ten commands.
    QUndoStack m_undoStack;

signals:
    void zoomChanged(double m_zoomLevel);
    void imageChanged();
    void newImageLoaded();
    void deleteCurrentImage();
    void editUndo();
    void imageSaved(QString filename);
    void beginBusy();
    void endBusy();

public slots:
    void updateImage();
    void resetStatus();
    void onEditUndo();
    void onPaintRequested(QPrinter* printer);
    void correctPerspective();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    // Shows a user-facing warning; a virtual seam so that tests need no modal box.
    virtual void showWarning(const QString& text);

private:
    void readImage(const QString& path, bool rememberPath);
    void scrollByPixels(QPointF shift);
    void replaceSelection(QGraphicsItem* item);
    void setPathSelection(const QPainterPath& path);
    void setInvertedSelection(const QPainterPath& path);
    void clearControlPoints();
    void pushPerspectiveCorrection();
    void paintStroke();
    bool magicWandClick(const QPoint& viewportPos);

    QImage m_image;
    QString m_filePath;
    int m_mode = DefaultViewMode;
    CheckerboardGraphicsScene* m_scene = nullptr;
    QGraphicsPixmapItem* m_pixmapItem = nullptr;
    // The last released rectangle selection, in picture pixels.
    QRect m_selectRect;
    QRubberBand* m_rubberBand = nullptr;
    // Passed to the magic wand on each click.
    QImage m_maskImage;
    bool m_isSelecting = false;
    bool m_lassoClosed = false;
    // Last press in zoom mode; zoomBy zooms about it.
    QPointF m_pressPos;
    QPointF m_selectOrigin;
    QPoint m_movePos;
    // The current selection's scene item, owned by the view and deleted when replaced; null when
    // nothing is selected.
    QGraphicsItem* m_selectionItem = nullptr;
    double m_zoomLevel = 1.0;
    QPainterPath m_drawPath;
    QPen m_pen;
    // A stroke's command between press and release; owned here until the release pushes it, then
    // null.
    QUndoCommand* m_pendingCommand = nullptr;
    // Lasso vertices or perspective control points in scene coordinates, depending on the mode;
    // setMode clears it.
    QList<QPointF> m_points;
    // Red markers for the control points, owned here.
    QVector<QGraphicsEllipseItem*> m_controlItems;
};
