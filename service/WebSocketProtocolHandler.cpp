/*
 * Supplies the request checks, reply builders and value readers shared by the command handlers. A
 * subclass's handleCommand calls checkFrame, which validates cmd_type, lower-cases it and asks the
 * subclass's supportsCommand whether it serves that name. The readers then pull typed values from
 * the request. queryState hands a mutable object through uiStateRequired so the receiver can fill
 * it. Every reply carries cmd_type, and the error and success builders add the success flag.
 */
#include "service/WebSocketProtocolHandler.h"

#include <QJsonValue>

#include <cmath>
#include <limits>

WebSocketProtocolHandler::WebSocketProtocolHandler(QObject* parent)
    : QObject(parent)
{
}

bool WebSocketProtocolHandler::commandMayWait(const QString&) const
{
    // Default for handlers with no waiting commands; ScanCommandHandler overrides it for
    // startscan.
    return false;
}

bool WebSocketProtocolHandler::validateRequest(const QJsonObject& request)
{
    const QJsonValue type = request.value(QStringLiteral("cmd_type"));
    // An empty string counts as missing, so checkFrame answers "Invalid request format" instead of
    // "Unsupported command".
    return type.isString() && !type.toString().isEmpty();
}

QJsonObject WebSocketProtocolHandler::createBaseResponse(const QString& cmdType) const
{
    QJsonObject response;
    response.insert(QStringLiteral("cmd_type"), cmdType);
    return response;
}

QJsonObject WebSocketProtocolHandler::createErrorResponse(const QString& cmdType,
                                                          const QString& message) const
{
    QJsonObject response = createBaseResponse(cmdType);
    response.insert(QStringLiteral("success"), false);
    response.insert(QStringLiteral("error"), message);
    return response;
}

QJsonObject WebSocketProtocolHandler::createSuccessResponse(const QString& cmdType,
                                                            const QJsonObject& data) const
{
    QJsonObject response = createBaseResponse(cmdType);
    response.insert(QStringLiteral("success"), true);
    // The keys of data are inserted after cmd_type and success, so a data key with either name
    // replaces that value.
    for (auto it = data.constBegin(); it != data.constEnd(); ++it)
        response.insert(it.key(), it.value());
    return response;
}

QString WebSocketProtocolHandler::getCommandType(const QJsonObject& request) const
{
    const QJsonValue type = request.value(QStringLiteral("cmd_type"));
    // Lower-cased here so that every name comparison in the handlers can be case-sensitive.
    return type.isString() ? type.toString().toLower() : QString();
}

bool WebSocketProtocolHandler::checkFrame(const QJsonObject& request, QString& name,
                                          QJsonObject& refusal)
{
    if (!validateRequest(request)) {
        // The refusal's cmd_type is empty because the request has no usable name.
        refusal = createErrorResponse(QString(), QStringLiteral("Invalid request format"));
        return false;
    }
    name = getCommandType(request);
    if (!supportsCommand(name)) {
        refusal = createErrorResponse(name, QStringLiteral("Unsupported command"));
        return false;
    }
    return true;
}

bool WebSocketProtocolHandler::listHoldsCommand(const QStringList& commands,
                                                const QString& command)
{
    return commands.contains(command.toLower(), Qt::CaseSensitive);
}

int WebSocketProtocolHandler::readInt(const QJsonObject& object, const QString& key,
                                      int defaultValue)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return defaultValue;
    const double number = value.toDouble();
    // JSON numbers arrive as doubles: 3.0 gives 3, while 3.5, 1e10 or NaN fall back to the
    // default.
    if (std::trunc(number) != number
        || number < double(std::numeric_limits<int>::min())
        || number > double(std::numeric_limits<int>::max()))
        return defaultValue;
    return int(number);
}

QString WebSocketProtocolHandler::readText(const QJsonObject& object, const QString& key,
                                           const QString& defaultValue)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : defaultValue;
}

bool WebSocketProtocolHandler::readFlag(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    // Only a JSON true counts; 1 or "true" read as false.
    return value.isBool() && value.toBool();
}

QJsonObject WebSocketProtocolHandler::readObject(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    return value.isObject() ? value.toObject() : QJsonObject();
}

QJsonValue WebSocketProtocolHandler::stateValue(const QJsonObject& answer, const QString& key)
{
    // Inserting an undefined value would drop the key from the reply.
    const QJsonValue value = answer.value(key);
    return value.isUndefined() ? QJsonValue(QJsonValue::Null) : value;
}

QJsonObject WebSocketProtocolHandler::runOperationOnly(const QString& logLine,
                                                       const QString& operation,
                                                       const QString& replyType)
{
    emit logMessage(logLine);
    emit uiOperationRequired(operation, QJsonObject());
    return createSuccessResponse(replyType, QJsonObject());
}

QJsonObject WebSocketProtocolHandler::queryState(const QString& stateType,
                                                 const QJsonObject& input)
{
    // The receiver writes into result by reference during the emit; with nothing connected, input
    // comes back unchanged.
    QJsonObject result = input;
    emit uiStateRequired(stateType, result);
    return result;
}
