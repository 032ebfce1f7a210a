#pragma once

// Stands in for the main window: records every log line, UI operation and
// state query of a handler in one trace, and answers the queries from a
// small image-list model that the operations change.

#include "service/WebSocketProtocolHandler.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QStringList>

#include <functional>

// Serializes with no whitespace. QJsonObject keeps its keys sorted, so the text is stable and the
// expected strings in the tests list keys alphabetically.
inline QString compact(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

class FakeReceiver : public QObject
{
public:
    // Grows by one line per signal, in arrival order. Nothing clears it, so a fresh receiver is
    // needed for each trace that is compared.
    QStringList trace;
    QStringList images{QStringLiteral("img0"), QStringLiteral("img1"), QStringLiteral("img2")};
    // Reported in state answers as is; no operation changes it.
    int currentSelected = 1;
    // Starts as none so that it differs from an empty string. An upload without a URL sets it to
    // an empty string.
    QString lastUpload = QStringLiteral("none");
    // Cleared at the start of every operation, so lastOperationError reports only the most recent
    // operation.
    QString lastError;
    // Number of pages that startScan appends. With the three starting images and 2 here, one scan
    // adds scan0 and scan1, and the count goes from 3 to 5.
    int pagesPerScan = 2;
    // Runs inside an operation, e.g. to wait the way a scan or dialog does.
    std::function<void(const QString&)> duringOperation;

    void attach(WebSocketProtocolHandler* handler)
    {
        connect(handler, &WebSocketProtocolHandler::logMessage, this,
                [this](const QString& line) { trace << QStringLiteral("log ") + line; });
        connect(handler, &WebSocketProtocolHandler::uiOperationRequired, this,
                [this](const QString& op, const QJsonObject& params) {
                    trace << QStringLiteral("op %1 %2").arg(op, compact(params));
                    operate(op, params);
                    if (duringOperation)
                        duringOperation(op);
                });
        connect(handler, &WebSocketProtocolHandler::uiStateRequired, this,
                [this](const QString& type, QJsonObject& result) {
                    // The trace shows the object as the handler passed it in, before it is
                    // overwritten. The handler reads the answer through the reference once the
                    // emit returns, which relies on the signal being delivered directly in the
                    // same thread.
                    trace << QStringLiteral("state %1 %2").arg(type, compact(result));
                    result = answer(type, result);
                });
    }

private:
    void operate(const QString& op, const QJsonObject& p)
    {
        // A missing or non-numeric index reads as 0, so an index-taking operation then acts on the
        // first image whenever the list is not empty.
        const int index = p.value(QStringLiteral("index")).toInt();
        const bool inList = index >= 0 && index < images.size();
        lastError.clear();
        // Operations that no branch below names, such as selectDevice or focusMainWindow, only
        // appear in the trace and clear the error.
        if (op == QLatin1String("startScan")) {
            for (int i = 0; i < pagesPerScan; ++i)
                images << QStringLiteral("scan%1").arg(i);
        } else if (op == QLatin1String("clearAllThumbnails")) {
            images.clear();
        } else if (op == QLatin1String("deleteImageByIndex") && inList) {
            images.removeAt(index);
        } else if (op == QLatin1String("rotateImage") && inList) {
            // An angle of 90 turns img1 into img1r90; a missing angle appends r0.
            images[index] += QStringLiteral("r%1").arg(p.value(QStringLiteral("angle")).toInt());
        } else if (op == QLatin1String("loadImageFromUrl")) {
            // Any type other than image counts as a document and appends one doc entry.
            if (p.value(QStringLiteral("type")).toString() != QLatin1String("image"))
                images << QStringLiteral("doc");
            else
                lastError = QStringLiteral("not a document");
        } else if (op == QLatin1String("saveAllImagesToLocal")
                   && p.value(QStringLiteral("format")).toString() == QLatin1String("unknown")) {
            lastError = QStringLiteral("not saved");
        } else if (op == QLatin1String("uploadAllImages") || op == QLatin1String("uploadJpgByIndex")) {
            const QString url = p.value(QStringLiteral("url")).toString();
            lastUpload = url.isEmpty() ? QString() : QStringLiteral("ok:") + url;
            if (url.isEmpty())
                lastError = QStringLiteral("no url");
        }
    }

    // Reads input only for imageByIndex. An unknown type gets an empty object, so the handler
    // finds none of the keys it copies.
    QJsonObject answer(const QString& type, const QJsonObject& input) const
    {
        const int count = images.size();
        if (type == QLatin1String("devicesList"))
            return {{"devices", QJsonArray{"Scanner A", "Scanner B"}}, {"currentIndex", 1}};
        if (type == QLatin1String("scanSettings"))
            return {{"currentIndex", 1}, {"deviceName", "Scanner B"}, {"colorMode", "GRAY"},
                    {"showDialog", false}, {"autoFeedEnable", true}, {"autoFeed", false},
                    {"dupxMode", false}, {"autoDeskew", true}, {"autoBorderDetection", false}};
        if (type == QLatin1String("imageCount"))
            return {{"count", count}};
        if (type == QLatin1String("imageCountAndSelection"))
            return {{"count", count}, {"currentSelected", currentSelected}};
        if (type == QLatin1String("allImages"))
            return {{"count", count}, {"currentSelected", currentSelected},
                    {"images", QJsonArray::fromStringList(images)}};
        if (type == QLatin1String("imageByIndex")) {
            // Defaults to -1 so that a missing index falls outside the list. With three images,
            // index 3 also gets an empty answer.
            const int index = input.value(QStringLiteral("index")).toInt(-1);
            if (index < 0 || index >= count)
                return {};
            return {{"imageBase64", images.at(index)}, {"count", count}};
        }
        if (type == QLatin1String("lastUploadResult"))
            return {{"imageCount", count}, {"uploadResult", lastUpload}};
        if (type == QLatin1String("lastOperationError"))
            return {{"error", lastError}};
        return {};
    }
};
