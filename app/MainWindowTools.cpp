// The icon buttons beside the image editor and the image strip. Most pass the
// click straight on to the editor or the list; the editor and the list emit
// their own signals, which the window turns into page events.

#include "app/MainWindow.h"

#include "core/ImageFiles.h"
#include "documents/ThumbnailListWidget.h"
#include "editor/ColorSizeDialog.h"
#include "editor/ImageView.h"
#include "ui_MainWindow.h"

#include <QColorDialog>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace {

// Our own dialog widgets everywhere: the platform's native dialogs cannot be
// driven by tests and behave differently from one desktop to the next.
constexpr QFileDialog::Options kFileDialogOptions = QFileDialog::DontUseNativeDialog;

// The filter serves both Open and Save as. QT_TRANSLATE_NOOP only marks the text for translation
// in the MainWindow context; tr() at each use does the actual translation. ";;" separates the two
// filter entries.
const char* const kImageFileFilter = QT_TRANSLATE_NOOP("MainWindow", "图像文件 (*.bmp *.jpg *.jpeg *.png *.tiff);;所有文件 (*)");

} // namespace

// The mode buttons only switch the editor's mode and change no image themselves.
void MainWindow::on_btnDefaultView_clicked()
{
    ui->imgView->setMode(ImageView::DefaultViewMode);
}

void MainWindow::on_btnSelectMagic_clicked()
{
    ui->imgView->setMode(ImageView::SelectMagicMode);
}

void MainWindow::on_btnViewZoomMode_clicked()
{
    ui->imgView->setMode(ImageView::ViewZoomMode);
}

void MainWindow::on_btnErase_clicked()
{
    ui->imgView->setMode(ImageView::EraseMode);
}

void MainWindow::on_btnSelectRect_clicked()
{
    ui->imgView->setMode(ImageView::SelectRectMode);
}

void MainWindow::on_btnTaosuo_clicked()
{
    ui->imgView->setMode(ImageView::LassoMode);
}

void MainWindow::on_btnManualCorrection_clicked()
{
    ui->imgView->setMode(ImageView::ManualCorrectionMode);
}

void MainWindow::on_btnHandViewMode_clicked()
{
    ui->imgView->setMode(ImageView::HandViewMode);
}

void MainWindow::on_btnInvert_clicked()
{
    ui->imgView->invertSelection();
}

void MainWindow::on_btnCut_clicked()
{
    ui->imgView->cutSelection();
}

void MainWindow::on_btnMask_clicked()
{
    ui->imgView->mosaicSelection();
}

void MainWindow::on_btnAutoDeskw_clicked()
{
    ui->imgView->autoDeskew();
}

void MainWindow::on_btnSharpening_clicked()
{
    ui->imgView->autoSharpen();
}

void MainWindow::on_btnRemoveBorder_clicked()
{
    ui->imgView->removeBlackBorder();
}

void MainWindow::on_btnRemoveBackgroud_clicked()
{
    // The background colour and the 80 are fixed here; this button offers the user no dialog to
    // choose them.
    ui->imgView->removeBackground(Qt::black, 80);
}

void MainWindow::on_btnRotateLeft_clicked()
{
    // Only the left turn is logged. Left is passed as -90 degrees and right as +90.
    qDebug().noquote() << QStringLiteral("点击了左转90度按钮");
    ui->imgView->rotateImage(-90.0);
}

void MainWindow::on_btnRotateRight_clicked()
{
    ui->imgView->rotateImage(90.0);
}

void MainWindow::on_btnUndo_clicked()
{
    // Undo and redo go straight to the editor's public undo stack member, not through an ImageView
    // method.
    ui->imgView->m_undoStack.undo();
}

void MainWindow::on_btnRedo_clicked()
{
    ui->imgView->m_undoStack.redo();
}

void MainWindow::on_btnReload_clicked()
{
    ui->imgView->reloadImage();
}

void MainWindow::on_btnAccept_clicked()
{
    ui->imgView->saveImage();
}

void MainWindow::on_btnPrint_clicked()
{
    ui->imgView->printImage();
}

void MainWindow::on_btnClearAll_clicked()
{
    ui->thumbList->clearAllThumbnails();
}

void MainWindow::on_btnOpen_clicked()
{
    // Cancelling the dialog yields an empty path, and the editor is then left as it was.
    const QString path = QFileDialog::getOpenFileName(this, tr("打开本地图像文件"), QDir::homePath(),
                                                      tr(kImageFileFilter), nullptr, kFileDialogOptions);
    if (path.isEmpty())
        return;
    ui->imgView->openImage(path);
}

void MainWindow::on_btnOpenMulti_clicked()
{
    // The dialog is built by hand because it needs several files and the detail view. Its filter
    // differs from kImageFileFilter: it lists xpm and gif but not tiff or jpeg.
    QFileDialog dialog(nullptr);
    dialog.setOptions(kFileDialogOptions);
    dialog.setDirectory(QDir::homePath());
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilter(QStringLiteral("图像文件 (*.png *.xpm *.jpg *.bmp *.gif)"));
    dialog.setWindowTitle(QStringLiteral("选择多个图像文件"));
    dialog.setViewMode(QFileDialog::Detail);
    if (dialog.exec() != QDialog::Accepted)
        return;
    for (const QString& path : dialog.selectedFiles()) {
        // Each file is decoded once as a check and the image is then dropped. An unreadable file
        // gets its own error box, and the loop goes on, so one bad file does not stop the others.
        if (readImageFile(path).isNull()) {
            QMessageBox::critical(nullptr, QStringLiteral("错误"),
                                  QStringLiteral("无法读取图像文件: ") + path);
            continue;
        }
        ui->thumbList->addImage(path);
    }
}

void MainWindow::on_btnSaveas_clicked()
{
    const QString path = QFileDialog::getSaveFileName(this, tr("另存为"), QDir::homePath(),
                                                      tr(kImageFileFilter), nullptr, kFileDialogOptions);
    if (path.isEmpty())
        return;
    // Only a failed save is reported; a successful one is silent.
    if (!ui->imgView->saveImageAs(path))
        QMessageBox::warning(this, tr("错误"), tr("保存图像文件失败!"));
}

void MainWindow::on_btnExportPdf_clicked()
{
    const QString path = QFileDialog::getSaveFileName(this, tr("导出为PDF文件"), QDir::homePath(),
                                                      QStringLiteral("PDF Files (*.pdf)"), nullptr,
                                                      kFileDialogOptions);
    if (path.isEmpty())
        return;
    // This exports the whole thumbnail list, not the picture in the editor.
    if (ui->thumbList->exportToPdf(path))
        QMessageBox::information(nullptr, tr("提示"), tr("导出pdf文件完成!"));
    else
        QMessageBox::critical(nullptr, tr("错误"), tr("导出pdf文件失败!"));
}

void MainWindow::on_btnExportTiff_clicked()
{
    const QString path = QFileDialog::getSaveFileName(this, tr("导出为TIFF文件"), QDir::homePath(),
                                                      QStringLiteral("TIFF Files (*.tiff)"), nullptr,
                                                      kFileDialogOptions);
    if (path.isEmpty())
        return;
    // Large pages are scaled down to keep the document small.
    if (ui->thumbList->saveAllToTiffLimited(path, 1240, 1754))
        QMessageBox::information(nullptr, tr("提示"), tr("导出tiff文件完成!"));
    else
        QMessageBox::critical(nullptr, tr("错误"), tr("导出tiff文件失败!"));
}

void MainWindow::on_btnFillColor_clicked()
{
    // The dialog starts on white. An invalid colour means the user cancelled, and then nothing is
    // filled.
    const QColor color = QColorDialog::getColor(Qt::white, nullptr, QStringLiteral("选择填充颜色"),
                                                QColorDialog::DontUseNativeDialog);
    if (!color.isValid()) {
        qDebug().noquote() << "User cancelled the color selection operation.";
        return;
    }
    ui->imgView->fillSelection(color);
    qDebug().noquote().nospace() << "Selected color: " << color.name();
}

void MainWindow::on_btnPen_clicked()
{
    ColorSizeDialog dialog;
    // Cancelling, or accepting without a valid colour, changes nothing. Otherwise the editor
    // switches to pen mode with the chosen colour and size.
    if (dialog.exec() != QDialog::Accepted || !dialog.selectedColor().isValid())
        return;
    ui->imgView->pen().setColor(dialog.selectedColor());
    ui->imgView->setMode(ImageView::PenMode);
    ui->imgView->pen().setWidth(dialog.selectedSize());
}

void MainWindow::on_btnRotateCustom_clicked()
{
    bool ok = false;
    // The angle is limited to -360 to 360 with two decimals and starts at 0. Accepting 0 still
    // calls rotateImage(0.0); only a cancel skips it.
    const double angle = QInputDialog::getDouble(nullptr, QStringLiteral("请输入自定义旋转角度"),
                                                 QStringLiteral("角度:"), 0, -360, 360, 2, &ok);
    if (!ok) {
        qDebug().noquote() << "User cancelled the input operation.";
        return;
    }
    ui->imgView->rotateImage(angle);
}

void MainWindow::on_btnDelete_clicked()
{
    const QMessageBox::StandardButton answer =
        QMessageBox::question(this, tr("确认删除"), tr("确认删除当前图像?"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    // Only an explicit No stops the deletion here.
    if (answer == QMessageBox::No)
        return;
    // The window connects this to the list's removal and to the page event.
    emit ui->imgView->deleteCurrentImage();
}
