#pragma once

#include "service/WebSocketProtocolHandler.h"

// Serves the scanner commands: list and select devices, scan, focus and hide
// the main window.
class ScanCommandHandler : public WebSocketProtocolHandler
{
    Q_OBJECT

public:
    explicit ScanCommandHandler(QObject* parent = nullptr);

    QJsonObject handleCommand(const QJsonObject& request) override;
    bool supportsCommand(const QString& command) override;
    bool commandMayWait(const QString& command) const override;

private:
    QJsonObject handleGetDevicesList();
    QJsonObject handleSelectScanDevice(const QJsonObject& request);
    QJsonObject handleStartScan(const QJsonObject& request);

    QStringList m_supportedCommands;
};
