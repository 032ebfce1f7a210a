#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

// Base of the command handlers. A handler never touches the window itself: it
// asks for UI operations and UI state through signals that must be connected
// directly, because a state query is read right after its emit returns.
class WebSocketProtocolHandler : public QObject
{
    Q_OBJECT

public:
    explicit WebSocketProtocolHandler(QObject* parent = nullptr);

    virtual QJsonObject handleCommand(const QJsonObject& request) = 0;
    virtual bool validateRequest(const QJsonObject& request);
    virtual bool supportsCommand(const QString& command) = 0;
    // True for a command that can wait in a nested event loop (a scan, a
    // modal dialog, a transfer); the server bounds how many of those run.
    virtual bool commandMayWait(const QString& command) const;

signals:
    void uiOperationRequired(QString operation, QJsonObject params);
    void uiStateRequired(QString stateType, QJsonObject& result);
    void logMessage(QString message);

protected:
    QJsonObject createBaseResponse(const QString& cmdType) const;
    QJsonObject createErrorResponse(const QString& cmdType, const QString& message) const;
    QJsonObject createSuccessResponse(const QString& cmdType, const QJsonObject& data) const;
    QString getCommandType(const QJsonObject& request) const;

    // The validation frame shared by every handler: false means `refusal`
    // holds the reply; true means `name` holds the lower-cased command.
    bool checkFrame(const QJsonObject& request, QString& name, QJsonObject& refusal);
    static bool listHoldsCommand(const QStringList& commands, const QString& command);

    // Request values: a value of the wrong JSON type silently becomes the
    // default, so a sloppy page still gets its command served.
    static int readInt(const QJsonObject& object, const QString& key, int defaultValue = 0);
    static QString readText(const QJsonObject& object, const QString& key,
                            const QString& defaultValue = QString());
    static bool readFlag(const QJsonObject& object, const QString& key);
    static QJsonObject readObject(const QJsonObject& object, const QString& key);

    // A key missing from a state answer becomes null, so replies keep every key.
    static QJsonValue stateValue(const QJsonObject& answer, const QString& key);

    // A command that only asks for one operation without parameters; its
    // reply reports success whatever the operation did.
    QJsonObject runOperationOnly(const QString& logLine, const QString& operation,
                                 const QString& replyType);

    // Emits the query with `input` and returns what the receiver left in it.
    QJsonObject queryState(const QString& stateType, const QJsonObject& input = QJsonObject());
};
