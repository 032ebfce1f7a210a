// The window's side of the request road: UI operations and state queries of
// the command handlers go to the proxy.

#include "app/MainWindow.h"

#include "app/UIOperationProxy.h"
#include "ui_MainWindow.h"

void MainWindow::createUIOperationProxy()
{
    m_uiProxy = new UIOperationProxy(ui, this);
    m_uiProxy->setThumbnailList(ui->thumbList);
    m_uiProxy->setImageView(ui->imgView);
    m_uiProxy->setScanner(m_scanner);
}

void MainWindow::connectUIOperationProxy()
{
    connect(m_uiProxy, &UIOperationProxy::logMessage, this, &MainWindow::log);
    connect(m_uiProxy, &UIOperationProxy::startScanRequested, this, &MainWindow::onStartScanRequested);
    connect(m_uiProxy, &UIOperationProxy::showMainWindowRequested, this,
            &MainWindow::onShowMainWindowRequested);
    connect(m_uiProxy, &UIOperationProxy::hideMainWindowRequested, this,
            &MainWindow::onHideMainWindowRequested);
    connect(m_uiProxy, &UIOperationProxy::focusMainWindowRequested, this,
            &MainWindow::onFocusMainWindowRequested);
}

void MainWindow::deleteUIOperationProxy()
{
    delete m_uiProxy;
    m_uiProxy = nullptr;
}

void MainWindow::onUIOperationRequested(QString operation, QJsonObject params)
{
    if (!m_uiProxy)
        return;
    const QJsonObject answer = m_uiProxy->executeOperation(operation, params);
    // The answer stays here: a failure shows in the log, never in the reply.
    const QString success = QStringLiteral("success");
    if (answer.contains(success) && !answer.value(success).toBool(false))
        emit log(QStringLiteral("UI操作失败: %1").arg(operation));
}

void MainWindow::onUIStateRequested(QString stateType, QJsonObject& result)
{
    result = m_uiProxy ? m_uiProxy->getUIState(stateType, result) : QJsonObject();
}
