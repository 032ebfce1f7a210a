#include "documents/ThumbnailListWidget.h"

#include "core/DecodedPageCache.h"
#include "core/ImageFiles.h"
#include "core/ImageGeometry.h"
#include "core/InputLimits.h"
#include "core/PageFiles.h"
#include "documents/ThumbnailItem.h"

#include <QDebug>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QTransform>

namespace {

const char* const ItemListMimeType = "application/x-qabstractitemmodeldatalist";

void markAsEntry(QListWidgetItem* item)
{
    item->setFlags(item->flags() | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsEnabled);
}

} // namespace

ThumbnailListWidget::ThumbnailListWidget(QWidget* parent)
    : QListWidget(parent)
    , m_maxDownloadBytes(InputLimits::kMaxDownloadBytes)
    , m_transferStallMs(InputLimits::kTransferStallMs)
    , m_transferStallBytes(InputLimits::kTransferStallBytes)
{
    setIconSize(QSize(ThumbnailItem::Width, ThumbnailItem::Height));
    setFlow(QListView::LeftToRight);
    setStyleSheet(QStringLiteral(
        "QListWidget{border:1px solid gray; color:black;background:transparent;}"
        "QListWidget::Item{padding-top:2px; padding-bottom:2px; }"
        "QListWidget::Item:hover{background:skyblue; }"
        "QListWidget::item:selected{background:lightgray; color:red; }"
        "QListWidget::item:selected:!active{border-width:0px; background:lightgreen; }"));
    setViewMode(QListView::IconMode);
    setSpacing(10);
    setResizeMode(QListView::Adjust);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::InternalMove);
    setDefaultDropAction(Qt::MoveAction);
    setWrapping(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    connect(this, &QListWidget::itemClicked, this, &ThumbnailListWidget::onThumbnailClicked);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &ThumbnailListWidget::onContextMenu);
}

void ThumbnailListWidget::setTransferLimits(qint64 maxDownloadBytes, int stallMs, qint64 stallBytes)
{
    m_maxDownloadBytes = maxDownloadBytes;
    m_transferStallMs = stallMs;
    m_transferStallBytes = stallBytes;
}

QString ThumbnailListWidget::filePathAt(int row) const
{
    const QListWidgetItem* entry = item(row);
    return entry ? entry->data(Qt::UserRole).toString() : QString();
}

QStringList ThumbnailListWidget::filePaths() const
{
    QStringList paths;
    for (int row = 0; row < count(); ++row)
        paths << filePathAt(row);
    return paths;
}

void ThumbnailListWidget::addImage(const QString& path)
{
    addThumbnailItem(ThumbnailItem(path));
}

void ThumbnailListWidget::addThumbnailItem(const ThumbnailItem& thumb)
{
    auto* entry = new QListWidgetItem;
    entry->setData(Qt::UserRole, thumb.filePath());
    entry->setIcon(QIcon(thumb.thumbnail()));
    markAsEntry(entry);
    addItem(entry);
    // With no current entry the new one becomes current; when only pages
    // without a file were there, the one shown and the current one stay the same.
    if (!currentItem()) {
        setCurrentItem(entry);
        emit imageSelected(thumb.filePath());
    }
    emit imageCountChanged();
}

void ThumbnailListWidget::addImageFromQImage(const QImage& image)
{
    auto* entry = new QListWidgetItem(QIcon(ThumbnailItem::makeThumbnail(image)), QString());
    entry->setData(Qt::UserRole, QString());
    markAsEntry(entry);
    addItem(entry);
}

int ThumbnailListWidget::currentImageIndex() const
{
    return currentRow();
}

void ThumbnailListWidget::clearAllThumbnails()
{
    // Receivers of imageDeleted still see the entry and the count including it.
    while (count() > 0) {
        emit imageDeleted(0);
        delete takeItem(0);
    }
    clear();
    emit imageSelected(QString());
    emit imageCountChanged();
}

void ThumbnailListWidget::deleteImageAt(int index)
{
    if (index < 0 || index >= count())
        return;
    removeEntry(index, true);
}

void ThumbnailListWidget::deleteSelectedThumbnail()
{
    const int row = currentRow();
    if (row < 0)
        return;
    removeEntry(row, false);
}

void ThumbnailListWidget::deleteCurrentThumbnail()
{
    deleteSelectedThumbnail();
}

void ThumbnailListWidget::removeEntry(int row, bool deleteFile)
{
    if (deleteFile) {
        // Only our own page files: an entry opened from the user's own file
        // leaves the list, but the user's file stays on disk.
        const QString path = filePathAt(row);
        if (isPageFile(path)) {
            QFile::remove(path);
            DecodedPageCache::instance().remove(path);
        }
    }
    delete takeItem(row);
    emit imageCountChanged();
    emit imageDeleted(row);
    if (count() == 0) {
        emit imageSelected(QString());
        return;
    }
    // Only selects: the single-selection model has already moved the
    // current mark to this same neighbour when the current entry went.
    const int r = qMin(row, count() - 1);
    item(r)->setSelected(true);
    emit imageSelected(filePathAt(r));
}

bool ThumbnailListWidget::rotateImage(int index, int angle)
{
    if (index < 0 || index >= count())
        return false;
    const QString path = filePathAt(index);
    if (path.isEmpty())
        return false;
    const ImageFileHeader header = readImageFileHeader(path);
    if (!header.readable)
        return false;
    // The rotated picture goes back into the same file: a format without a
    // writer is refused before the file is touched.
    const QByteArray format = writableFormatOf(path);
    if (format.isEmpty()) {
        qWarning().noquote() << "Image not rotated, its format cannot be written:" << path;
        return false;
    }
    // Turns that are not quarter turns grow the picture; repeated ones must
    // not grow it past the limit. The header's size settles it before the
    // picture is decoded, the decoded size where the format gives none.
    const auto refusedTurn = [&](QSize size) {
        if (!InputLimits::fitsPageLimit(size.width(), size.height())) {
            qWarning().noquote() << "Image not rotated, it is over the page size limit:" << path;
            return true;
        }
        const QSize box = ImageGeometry::rotatedSize(size, angle);
        if (!InputLimits::fitsPageLimit(box.width(), box.height())) {
            qWarning().noquote() << "Image not rotated, the result would be over the page size limit:" << path;
            return true;
        }
        return false;
    };
    if (!header.size.isEmpty() && refusedTurn(header.size))
        return false;
    QImage image = readImageFile(path);
    if (image.isNull() || refusedTurn(image.size()))
        return false;
    image = image.convertToFormat(QImage::Format_ARGB32).transformed(ImageGeometry::rotationAboutCentre(image.size(), angle), Qt::SmoothTransformation);
    if (!writeImageFileSafely(image, path, format)) {
        qWarning().noquote() << "Image not rotated, it could not be written:" << path;
        return false;
    }
    setEntryIcon(index, path);
    emit imageSelected(path);
    return true;
}

void ThumbnailListWidget::updateThumbnail(QString imagePath)
{
    // The editor reports a failed save of a page without a file with an empty
    // path; the icon is all that such a page has, so it must not be replaced.
    if (imagePath.isEmpty())
        return;
    for (int row = 0; row < count(); ++row) {
        if (filePathAt(row) == imagePath) {
            setEntryIcon(row, imagePath);
            return;
        }
    }
}

void ThumbnailListWidget::setEntryIcon(int row, const QString& path)
{
    item(row)->setIcon(QIcon(ThumbnailItem(path).thumbnail()));
    // A page turned from portrait to landscape is wider: the entries behind
    // it move over instead of being overlapped.
    doItemsLayout();
    viewport()->update();
}

void ThumbnailListWidget::onThumbnailClicked(QListWidgetItem* entry)
{
    if (!entry)
        return;
    emit imageSelected(entry->data(Qt::UserRole).toString());
}

void ThumbnailListWidget::onContextMenu(QPoint pos)
{
    QMenu menu;
    QAction* deleteAction = nullptr;
    if (itemAt(pos))
        deleteAction = menu.addAction(tr("删除选中图像"));
    QAction* clearAction = menu.addAction(tr("清空所有"));
    // The request carries viewport coordinates.
    QAction* chosen = menu.exec(viewport()->mapToGlobal(pos));
    if (!chosen)
        return;
    if (chosen == deleteAction)
        deleteSelectedThumbnail();
    else if (chosen == clearAction)
        clearAllThumbnails();
}

void ThumbnailListWidget::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasFormat(QLatin1String(ItemListMimeType)))
        event->acceptProposedAction();
}

void ThumbnailListWidget::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasFormat(QLatin1String(ItemListMimeType)))
        event->acceptProposedAction();
}

void ThumbnailListWidget::dropEvent(QDropEvent* event)
{
    if (!event->mimeData()->hasFormat(QLatin1String(ItemListMimeType)))
        return;
    const QListWidgetItem* under = itemAt(event->pos());
    const int target = under ? row(under) : count();
    const QList<QListWidgetItem*> selected = selectedItems();
    if (selected.size() == 1) {
        const int before = row(selected.first());
        const int insertRow = before < target ? target - 1 : target;
        QListWidgetItem* moved = takeItem(before);
        insertItem(insertRow, moved);
        moved->setSelected(true);
        emit imageDragged(before, target);
    }
    event->acceptProposedAction();
}

void ThumbnailListWidget::startDrag(Qt::DropActions supportedActions)
{
    const QList<QListWidgetItem*> selected = selectedItems();
    if (selected.isEmpty())
        return;
    QMimeData* data = mimeData(selected);
    if (!data)
        return;
    // Nothing is removed when the drag ends: the drop itself moves the entry.
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->exec(supportedActions, Qt::MoveAction);
}
