#pragma once

#include <QJsonObject>
#include <QList>
#include <QMainWindow>
#include <QSharedPointer>
#include <QString>
#include <QSystemTrayIcon>

#include <atomic>

#include "scanner/Scanner.h"

class ImageCommandHandler;
class LogPaneFeed;
class QCloseEvent;
class QMenu;
class ScanCommandHandler;
class UIOperationProxy;
class WebSocketProtocolHandler;
class WebSocketServerManager;

namespace Ui {
class MainWindow;
}

// The program's main window and the place where the system is put together:
// the form, the scanner, the WebSocket service with its command handlers and
// UI operation proxy, the tray icon and the log pane.
//
// The window's code is split over several files:
//   MainWindow.cpp          construction, destruction, tray, show/hide, log pane
//   MainWindowScan.cpp      scan control (settings into the form, devices, scan start)
//   MainWindowEvents.cpp    events pushed to the pages
//   MainWindowTools.cpp     the tool buttons of the editor and the strip
//   MainWindowProxy.cpp     the UI operation proxy's set-up and the two slots
//                           that forward to it (the proxy: UIOperationProxy.cpp)
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // ports: the WebSocket service's ports, in the order they are tried.
    explicit MainWindow(const QList<int>& ports, QWidget* parent = nullptr);
    ~MainWindow() override;

    // True while a tray icon is shown in a tray that exists, i.e. while the
    // user can get the window back from the tray after it was hidden.
    bool trayUsable() const;

signals:
    void log(QString message);

protected:
    void closeEvent(QCloseEvent* event) override;

    // ------------------------------------------------------------------
    // Lifecycle, tray, showing and hiding, log pane (MainWindow.cpp)
    // ------------------------------------------------------------------
private slots:
    void onLogData(QString message);
    void onProtocolHandlerLog(QString message);
    void onShowMainWindowRequested();
    void onHideMainWindowRequested();
    void onFocusMainWindowRequested();
    void onTrayIconActivated(QSystemTrayIcon::ActivationReason reason);
    void onImageViewBeginBusy();
    void onImageViewEndBusy();
    void updateImageCountLabel();
    void bringToFront();

private:
    void initWebSocketService();
    // The "Security"/"ListenAddress" setting into the server, before it starts.
    void applyListenAddressSetting();
    void connectProtocolHandler(QSharedPointer<WebSocketProtocolHandler> handler);
    void setupTrayIcon();
    void initConnections();

    // ------------------------------------------------------------------
    // Scan control (MainWindowScan.cpp)
    // ------------------------------------------------------------------
private slots:
    void doneDetectDevices(QList<Scanner::Device> devices);
    void on_btnStart_clicked();
    void onStartScanRequested();
    void setScanState(Scanner::State state);
    void scanFailed(QString msg);
    void scanInitFailed();

private:
    void loadSettings();
    void startScan();

    // ------------------------------------------------------------------
    // UI operation proxy (MainWindowProxy.cpp)
    // ------------------------------------------------------------------
private slots:
    void onUIOperationRequested(QString operation, QJsonObject params);
    void onUIStateRequested(QString stateType, QJsonObject& result);

private:
    // Creates m_uiProxy on the form (window as Qt parent) and hands it the
    // image list, the image view and the scanner.
    void createUIOperationProxy();
    // Connects the proxy's signals to the window (log, scan start, show,
    // hide, focus).
    void connectUIOperationProxy();
    // Deletes m_uiProxy; called after the handlers are released and before
    // the server is deleted.
    void deleteUIOperationProxy();

    // ------------------------------------------------------------------
    // Events pushed to the pages (MainWindowEvents.cpp)
    // ------------------------------------------------------------------
private slots:
    void scanPageAvailable(QString filename);
    void onImageViewEdited();
    void onImageViewSaved(QString imagePath);
    void onThumbnailImageDeleted(int imageIndex);
    void onImageDeleted();
    void onThumbnailListImageDragged(int beforeIndex, int afterIndex);
    void on_btnUpload_clicked();

    // ------------------------------------------------------------------
    // Tool buttons (MainWindowTools.cpp)
    // ------------------------------------------------------------------
private slots:
    void on_btnRotateLeft_clicked();
    void on_btnRotateRight_clicked();
    void on_btnRotateCustom_clicked();
    void on_btnSelectMagic_clicked();
    void on_btnTaosuo_clicked();
    void on_btnAutoDeskw_clicked();
    void on_btnSelectRect_clicked();
    void on_btnFillColor_clicked();
    void on_btnInvert_clicked();
    void on_btnCut_clicked();
    void on_btnMask_clicked();
    void on_btnRemoveBorder_clicked();
    void on_btnManualCorrection_clicked();
    void on_btnSharpening_clicked();
    void on_btnRemoveBackgroud_clicked();
    void on_btnViewZoomMode_clicked();
    void on_btnPen_clicked();
    void on_btnErase_clicked();
    void on_btnHandViewMode_clicked();
    void on_btnDefaultView_clicked();
    void on_btnPrint_clicked();
    void on_btnSaveas_clicked();
    void on_btnDelete_clicked();
    void on_btnOpen_clicked();
    void on_btnUndo_clicked();
    void on_btnRedo_clicked();
    void on_btnReload_clicked();
    void on_btnAccept_clicked();
    void on_btnClearAll_clicked();
    void on_btnOpenMulti_clicked();
    void on_btnExportPdf_clicked();
    void on_btnExportTiff_clicked();

    // ------------------------------------------------------------------
    // Members. The destructor relies on their order.
    // ------------------------------------------------------------------
private:
    Ui::MainWindow* ui = nullptr;
    Scanner* m_scanner = nullptr;
    QSystemTrayIcon* m_trayIcon = nullptr;
    QMenu* m_trayMenu = nullptr;
    std::atomic<bool> m_closing{false};
    WebSocketServerManager* m_wsServer = nullptr;
    UIOperationProxy* m_uiProxy = nullptr;
    QSharedPointer<ScanCommandHandler> m_scanHandler;
    QSharedPointer<ImageCommandHandler> m_imageHandler;

    QList<int> m_ports;
    bool m_scanRunning = false;
    LogPaneFeed* m_logFeed = nullptr;
};
