/*
 * Dispatches the scanner commands to methods that never touch the window: each one asks for
 * operations through uiOperationRequired, reads state with queryState and builds its reply from
 * the answers. handleCommand runs the shared checkFrame first, so the names compared below are
 * already lower-cased and known to be supported. Only startscan is reported as able to wait,
 * because its operation returns only after the scan has ended.
 */
#include "service/ScanCommandHandler.h"

ScanCommandHandler::ScanCommandHandler(QObject* parent)
    : WebSocketProtocolHandler(parent)
{
    // Entries are kept in lower case: listHoldsCommand lowers the incoming name and compares
    // case-sensitively, so a mixed-case entry here would never match.
    m_supportedCommands << QStringLiteral("getdeviceslist")
                        << QStringLiteral("selectscandevice")
                        << QStringLiteral("startscan")
                        << QStringLiteral("focus")
                        << QStringLiteral("hidden");
}

bool ScanCommandHandler::supportsCommand(const QString& command)
{
    return listHoldsCommand(m_supportedCommands, command);
}

bool ScanCommandHandler::commandMayWait(const QString& command) const
{
    // A scan runs the event loop until it ends.
    return command.compare(QLatin1String("startscan"), Qt::CaseInsensitive) == 0;
}

QJsonObject ScanCommandHandler::handleCommand(const QJsonObject& request)
{
    QString name;
    QJsonObject refusal;
    if (!checkFrame(request, name, refusal))
        return refusal;

    if (name == QLatin1String("getdeviceslist"))
        return handleGetDevicesList();
    if (name == QLatin1String("selectscandevice"))
        return handleSelectScanDevice(request);
    if (name == QLatin1String("startscan"))
        return handleStartScan(request);
    if (name == QLatin1String("focus"))
        return runOperationOnly(QStringLiteral("聚焦主窗口"), QStringLiteral("focusMainWindow"),
                                QStringLiteral("focus"));
    if (name == QLatin1String("hidden"))
        return runOperationOnly(QStringLiteral("隐藏主窗口"), QStringLiteral("hideMainWindow"),
                                QStringLiteral("hidden"));
    // Reached only for a name listed in m_supportedCommands that has no branch above.
    return createErrorResponse(name, QStringLiteral("Command not implemented"));
}

QJsonObject ScanCommandHandler::handleGetDevicesList()
{
    emit logMessage(QStringLiteral("获取设备列表"));
    const QJsonObject answer = queryState(QStringLiteral("devicesList"));

    QJsonObject reply = createBaseResponse(QStringLiteral("getDevicesList"));
    // stateValue turns a key the receiver left unfilled into null, so the page always receives
    // both devices and currentIndex.
    reply.insert(QStringLiteral("devices"), stateValue(answer, QStringLiteral("devices")));
    reply.insert(QStringLiteral("currentIndex"), stateValue(answer, QStringLiteral("currentIndex")));
    return reply;
}

QJsonObject ScanCommandHandler::handleSelectScanDevice(const QJsonObject& request)
{
    // A missing or non-integer deviceIndex is sent on as 0 rather than refused.
    const int deviceIndex = readInt(request, QStringLiteral("deviceIndex"));
    emit logMessage(QStringLiteral("选择扫描设备，索引: %1").arg(deviceIndex));

    QJsonObject params;
    params.insert(QStringLiteral("deviceIndex"), deviceIndex);
    emit uiOperationRequired(QStringLiteral("selectDevice"), params);

    // Queried after the selectDevice emit has returned, so with the direct connection the handlers
    // require, the answer describes the device just selected.
    const QJsonObject answer = queryState(QStringLiteral("scanSettings"));
    QJsonObject reply = createBaseResponse(QStringLiteral("selectScanDevice"));
    static const char* const keys[] = {
        "currentIndex", "deviceName", "colorMode", "showDialog", "autoFeedEnable",
        "autoFeed", "dupxMode", "autoDeskew", "autoBorderDetection"};
    for (const char* key : keys)
        reply.insert(QLatin1String(key), stateValue(answer, QLatin1String(key)));
    return reply;
}

QJsonObject ScanCommandHandler::handleStartScan(const QJsonObject& request)
{
    emit logMessage(QStringLiteral("开始扫描"));
    const QJsonObject config = readObject(request, QStringLiteral("config"));

    // The count is taken before the scan so the reply can show what it added. With 4 images before
    // and 7 after, the page gets imageBeforeCount 4, imageAfterCount 7 and imageCount 7.
    const int before = readInt(queryState(QStringLiteral("imageCount")), QStringLiteral("count"));

    QJsonObject params;
    params.insert(QStringLiteral("showDialog"), readFlag(config, QStringLiteral("showDialog")));
    // Resolutions that are unset or not integers become 300, and a colorMode that is not a string
    // becomes "RGB".
    params.insert(QStringLiteral("dpi_x"), readInt(config, QStringLiteral("dpi_x"), 300));
    params.insert(QStringLiteral("dpi_y"), readInt(config, QStringLiteral("dpi_y"), 300));
    params.insert(QStringLiteral("colorMode"),
                  readText(config, QStringLiteral("colorMode"), QStringLiteral("RGB")));
    params.insert(QStringLiteral("deviceIndex"), readInt(config, QStringLiteral("deviceIndex")));
    static const char* const flags[] = {
        "autoFeedEnable", "autoFeed", "dupxMode", "autoDeskew", "autoBorderDetection"};
    for (const char* flag : flags)
        params.insert(QLatin1String(flag), readFlag(config, QLatin1String(flag)));

    // The window is shown only for a JSON true; readFlag reads a string "true" as false.
    if (params.value(QStringLiteral("showDialog")).toBool())
        emit uiOperationRequired(QStringLiteral("showMainWindow"), QJsonObject());
    // The parameters must go out before startScan, whose emit does not return until the scan has
    // ended.
    emit uiOperationRequired(QStringLiteral("setScanParameters"), params);
    // Returns only when the scan has ended and its pages are in the list.
    emit uiOperationRequired(QStringLiteral("startScan"), QJsonObject());

    const int after = readInt(queryState(QStringLiteral("imageCount")), QStringLiteral("count"));

    QJsonObject reply = createBaseResponse(QStringLiteral("scanComplete"));
    reply.insert(QStringLiteral("imageBeforeCount"), before);
    reply.insert(QStringLiteral("imageAfterCount"), after);
    reply.insert(QStringLiteral("imageCount"), after);
    return reply;
}
