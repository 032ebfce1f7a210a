#include "app/MainWindow.h"

#include "ui_MainWindow.h"

#include "app/AppResources.h"
#include "app/LogPaneFeed.h"
#include "app/SettingsManager.h"
#include "core/PageFiles.h"
#include "scanner/ScannerTwain.h"
#include "service/ImageCommandHandler.h"
#include "service/ScanCommandHandler.h"
#include "service/WebSocketServerManager.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMetaType>

MainWindow::MainWindow(const QList<int>& ports, QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
    , m_ports(ports)
{
    initAppResources();
    m_trayIcon = new QSystemTrayIcon(this);
    m_trayMenu = new QMenu(this);

    ui->setupUi(this);
    ui->btnStart->setEnabled(false);
    m_logFeed = new LogPaneFeed(ui->logs, this);
    connect(this, &MainWindow::log, this, &MainWindow::onLogData);

    loadSettings();

    m_scanner = new ScannerTwain();
    qRegisterMetaType<QList<Scanner::Device>>("QList<Scanner::Device>");
    qRegisterMetaType<Scanner::State>("Scanner::State");

    initWebSocketService();
    setupTrayIcon();
    initConnections();

    m_scanner->init();
    m_scanner->detectDevices();

    setWindowState(Qt::WindowMaximized);
    removeOldScanFiles();
}

MainWindow::~MainWindow()
{
    SettingsManager& settings = SettingsManager::instance();
    settings.setValue(GROUP_UI_SETTINGS, KEY_WINDOW_GEOMETRY, saveGeometry());
    settings.setValue(GROUP_UI_SETTINGS, KEY_WINDOW_STATE, saveState(0));
    settings.sync();

    m_scanner->deinit();
    m_closing.store(true);
    delete m_scanner;
    m_scanner = nullptr;
    // The form's widgets outlive this body; nothing they report while the
    // base destructor deletes them may reach this half-destroyed window.
    disconnect(ui->thumbList, nullptr, this, nullptr);
    disconnect(ui->imgView, nullptr, this, nullptr);
    delete ui;
    ui = nullptr;

    // The handlers are owned by their shared pointers, not by the Qt parent
    // tree: every reference must be gone before the base destructor deletes
    // the remaining children. The server holds the last ones and closes the
    // clients, so it goes last.
    m_imageHandler.reset();
    m_scanHandler.reset();
    deleteUIOperationProxy();
    delete m_wsServer;
    m_wsServer = nullptr;
}

void MainWindow::initWebSocketService()
{
    m_wsServer = new WebSocketServerManager(this);
    connect(m_wsServer, &WebSocketServerManager::logMessage, this, &MainWindow::log);

    // Without the key the server keeps its own default list of origins. The
    // INI reader gives a list for a bare comma-separated value but one text
    // for a quoted one; origins hold no commas, so both are split.
    SettingsManager& settings = SettingsManager::instance();
    if (settings.contains(GROUP_SECURITY, KEY_ALLOWED_ORIGINS)) {
        QStringList origins;
        for (const QString& entry : settings.getValue(GROUP_SECURITY, KEY_ALLOWED_ORIGINS).toStringList())
            origins << entry.split(QLatin1Char(','));
        m_wsServer->setAllowedOrigins(origins);
    }
    applyListenAddressSetting();

    if (!m_wsServer->startServer(m_ports))
        emit log(QStringLiteral("WebSocket服务初始化失败"));

    createUIOperationProxy();

    m_scanHandler.reset(new ScanCommandHandler(this));
    m_imageHandler.reset(new ImageCommandHandler(this));

    const QStringList scanCommands = {
        QStringLiteral("getdeviceslist"), QStringLiteral("selectscandevice"),
        QStringLiteral("startscan"), QStringLiteral("focus"), QStringLiteral("hidden"),
    };
    const QStringList imageCommands = {
        QStringLiteral("clearall"), QStringLiteral("getimagecount"),
        QStringLiteral("getallimage"), QStringLiteral("getimagebyid"),
        QStringLiteral("loadimagefromurl"), QStringLiteral("rotateimage"),
        QStringLiteral("saveselectedimage"), QStringLiteral("saveallimage"),
        QStringLiteral("uploadallimageaspdftourl"), QStringLiteral("uploadallimageastifftourl"),
        QStringLiteral("uploadjpgimagebyindex"), QStringLiteral("saveallimagetolocal"),
        QStringLiteral("deleteimagebyindex"),
    };
    for (const QString& name : scanCommands)
        m_wsServer->registerHandler(name, m_scanHandler);
    for (const QString& name : imageCommands)
        m_wsServer->registerHandler(name, m_imageHandler);

    connect(m_wsServer, &WebSocketServerManager::uiOperationRequested,
            this, &MainWindow::onUIOperationRequested);
    connectProtocolHandler(m_scanHandler);
    connectProtocolHandler(m_imageHandler);

    connectUIOperationProxy();
}

void MainWindow::applyListenAddressSetting()
{
    // "loopback" (or no key) keeps the service to this machine; "any" opens
    // it to the network. Only read: the key is never written.
    SettingsManager& settings = SettingsManager::instance();
    if (!settings.contains(GROUP_SECURITY, KEY_LISTEN_ADDRESS))
        return;
    const QString value = settings.getString(GROUP_SECURITY, KEY_LISTEN_ADDRESS, QString()).trimmed();
    if (value.compare(QLatin1String("any"), Qt::CaseInsensitive) == 0) {
        m_wsServer->setListenAddress(WebSocketServerManager::ListenAddress::AnyInterface);
    } else if (value.compare(QLatin1String("loopback"), Qt::CaseInsensitive) != 0) {
        emit log(QStringLiteral("设置 %1/%2 的值无效: %3，服务只在本机回环地址上监听")
                     .arg(GROUP_SECURITY, KEY_LISTEN_ADDRESS, value));
    }
}

void MainWindow::connectProtocolHandler(QSharedPointer<WebSocketProtocolHandler> handler)
{
    // Direct calls: the state slot fills the handler's result object before
    // the handler's emit returns.
    connect(handler.data(), &WebSocketProtocolHandler::uiOperationRequired,
            this, &MainWindow::onUIOperationRequested, Qt::DirectConnection);
    connect(handler.data(), &WebSocketProtocolHandler::uiStateRequired,
            this, &MainWindow::onUIStateRequested, Qt::DirectConnection);
    connect(handler.data(), &WebSocketProtocolHandler::logMessage,
            this, &MainWindow::onProtocolHandlerLog);
}

void MainWindow::setupTrayIcon()
{
    m_trayIcon->setIcon(QIcon(QStringLiteral(":/img/scanner32")));

    QAction* showAction = new QAction(tr("显示主界面"), this);
    connect(showAction, &QAction::triggered, this, &MainWindow::bringToFront);
    QAction* quitAction = new QAction(tr("退出"), this);
    connect(quitAction, &QAction::triggered, qApp, &QCoreApplication::quit);

    m_trayMenu->addAction(showAction);
    m_trayMenu->addSeparator();
    m_trayMenu->addAction(quitAction);
    m_trayIcon->setContextMenu(m_trayMenu);

    m_trayIcon->setToolTip(QStringLiteral("Quorvane图像扫描服务器"));
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, &MainWindow::onTrayIconActivated);
    m_trayIcon->show();
}

void MainWindow::initConnections()
{
    ThumbnailListWidget* list = ui->thumbList;
    ImageView* view = ui->imgView;

    connect(list, &ThumbnailListWidget::imageSelected, view, &ImageView::loadImage);
    connect(view, &ImageView::imageSaved, list, &ThumbnailListWidget::updateThumbnail);
    connect(view, &ImageView::deleteCurrentImage, list, &ThumbnailListWidget::deleteCurrentThumbnail);
    connect(view, &ImageView::beginBusy, this, &MainWindow::onImageViewBeginBusy);
    connect(view, &ImageView::endBusy, this, &MainWindow::onImageViewEndBusy);
    connect(m_scanner, &Scanner::initFailed, this, &MainWindow::scanInitFailed);
    connect(m_scanner, &Scanner::devicesDetected, this, &MainWindow::doneDetectDevices);
    connect(m_scanner, &Scanner::scanFailed, this, &MainWindow::scanFailed);
    connect(m_scanner, &Scanner::scanStateChanged, this, &MainWindow::setScanState);
    connect(m_scanner, &Scanner::pageAvailable, this, &MainWindow::scanPageAvailable);
    connect(list, &ThumbnailListWidget::imageCountChanged, this, &MainWindow::updateImageCountLabel);
    connect(view, &ImageView::imageChanged, this, &MainWindow::onImageViewEdited);
    connect(view, &ImageView::imageSaved, this, &MainWindow::onImageViewSaved);
    connect(list, &ThumbnailListWidget::imageDragged, this, &MainWindow::onThumbnailListImageDragged);
    connect(view, &ImageView::deleteCurrentImage, this, &MainWindow::onImageDeleted);
    connect(list, &ThumbnailListWidget::imageDeleted, this, &MainWindow::onThumbnailImageDeleted);
}

bool MainWindow::trayUsable() const
{
    return m_trayIcon && m_trayIcon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (trayUsable()) {
        hide();
        event->ignore();
        return;
    }
    // Without a tray a hidden window could not be brought back, and the
    // tray's exit entry could not be reached: closing ends the program the
    // way that entry does.
    event->accept();
    QCoreApplication::quit();
}

void MainWindow::bringToFront()
{
    if (!isMinimized() && windowState().testFlag(Qt::WindowActive))
        show();
    else
        showNormal();
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    show();
    activateWindow();
    raise();
    setWindowFlag(Qt::WindowStaysOnTopHint, false);
    show();
}

void MainWindow::onTrayIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason != QSystemTrayIcon::Trigger)
        return;
    if (isVisible()) {
        hide();
    } else {
        show();
        showMaximized();
        activateWindow();
    }
}

void MainWindow::onShowMainWindowRequested()
{
    show();
    showMaximized();
}

void MainWindow::onHideMainWindowRequested()
{
    // As with the close button: without a tray nothing local could bring a
    // hidden window back, so it is only minimised.
    if (trayUsable())
        hide();
    else
        showMinimized();
}

void MainWindow::onFocusMainWindowRequested()
{
    show();
    showMaximized();
    activateWindow();
    raise();
}

void MainWindow::onLogData(QString message)
{
    if (m_closing.load())
        return;
    if (message.isEmpty())
        return;
    if (ui && ui->logs)
        m_logFeed->addLine(message);
}

void MainWindow::onProtocolHandlerLog(QString message)
{
    emit log(message);
}

void MainWindow::onImageViewBeginBusy()
{
    setCursor(Qt::BusyCursor);
}

void MainWindow::onImageViewEndBusy()
{
    setCursor(Qt::ArrowCursor);
}

void MainWindow::updateImageCountLabel()
{
    ui->lbl_imageCount->setText(QStringLiteral("图像总数:%1").arg(ui->thumbList->count()));
}
