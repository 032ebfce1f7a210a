// Placeholders for the window's proxy, event and tool-button code, which
// live in their own files (UIOperationProxy.cpp, MainWindowEvents.cpp,
// MainWindowTools.cpp). This file goes away when those arrive.
#include "app/MainWindow.h"

#include "ui_MainWindow.h"

// These slots do nothing: a UI operation from a handler has no effect, and a state query leaves
// the handler's result object as it was passed in.
void MainWindow::onUIOperationRequested(QString, QJsonObject) {}
void MainWindow::onUIStateRequested(QString, QJsonObject&) {}
// No proxy is created, so m_uiProxy stays null and deleteUIOperationProxy has nothing to delete.
void MainWindow::createUIOperationProxy() {}
void MainWindow::connectUIOperationProxy() {}
void MainWindow::deleteUIOperationProxy() {}

// A scanned page goes into the thumbnail list and the log only; no page is told about it.
void MainWindow::scanPageAvailable(QString filename)
{
    emit log(QStringLiteral("扫描到图片:") + filename);
    // The list makes the thumbnail from the file the scanner wrote.
    ui->thumbList->addImage(filename);
}

// Edits, saves, deletions, moves and the Upload button send nothing to the pages.
void MainWindow::onImageViewEdited() {}
void MainWindow::onImageViewSaved(QString) {}
void MainWindow::onThumbnailImageDeleted(int) {}
void MainWindow::onImageDeleted() {}
void MainWindow::onThumbnailListImageDragged(int, int) {}
void MainWindow::on_btnUpload_clicked() {}

// The tool buttons do nothing when clicked; setupUi connects these slots by their
// on_<object>_clicked names.
void MainWindow::on_btnRotateLeft_clicked() {}
void MainWindow::on_btnRotateRight_clicked() {}
void MainWindow::on_btnRotateCustom_clicked() {}
void MainWindow::on_btnSelectMagic_clicked() {}
void MainWindow::on_btnTaosuo_clicked() {}
void MainWindow::on_btnAutoDeskw_clicked() {}
void MainWindow::on_btnSelectRect_clicked() {}
void MainWindow::on_btnFillColor_clicked() {}
void MainWindow::on_btnInvert_clicked() {}
void MainWindow::on_btnCut_clicked() {}
void MainWindow::on_btnMask_clicked() {}
void MainWindow::on_btnRemoveBorder_clicked() {}
void MainWindow::on_btnManualCorrection_clicked() {}
void MainWindow::on_btnSharpening_clicked() {}
void MainWindow::on_btnRemoveBackgroud_clicked() {}
void MainWindow::on_btnViewZoomMode_clicked() {}
void MainWindow::on_btnPen_clicked() {}
void MainWindow::on_btnErase_clicked() {}
void MainWindow::on_btnHandViewMode_clicked() {}
void MainWindow::on_btnDefaultView_clicked() {}
void MainWindow::on_btnPrint_clicked() {}
void MainWindow::on_btnSaveas_clicked() {}
void MainWindow::on_btnDelete_clicked() {}
void MainWindow::on_btnOpen_clicked() {}
void MainWindow::on_btnUndo_clicked() {}
void MainWindow::on_btnRedo_clicked() {}
void MainWindow::on_btnReload_clicked() {}
void MainWindow::on_btnAccept_clicked() {}
void MainWindow::on_btnClearAll_clicked() {}
void MainWindow::on_btnOpenMulti_clicked() {}
void MainWindow::on_btnExportPdf_clicked() {}
void MainWindow::on_btnExportTiff_clicked() {}
