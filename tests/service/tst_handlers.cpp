// Command handlers driven directly, with a fake receiver in place of the
// main window.

#include "FakeReceiver.h"

#include "service/ImageCommandHandler.h"
#include "service/ScanCommandHandler.h"

#include <QtTest>

namespace {

// Text that is not valid JSON or not an object yields an empty object, which the handlers then
// treat as a frame without a command name.
QJsonObject parse(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// Exposes the reply functions that handlers build their answers with.
class ReplyProbe : public WebSocketProtocolHandler
{
public:
    // Stub answers; the probe only serves to call the reply functions made public by the using
    // declarations below.
    QJsonObject handleCommand(const QJsonObject&) override { return {}; }
    bool supportsCommand(const QString&) override { return false; }
    using WebSocketProtocolHandler::createErrorResponse;
    using WebSocketProtocolHandler::createSuccessResponse;
    using WebSocketProtocolHandler::getCommandType;
};

} // namespace

class HandlerTest : public QObject
{
    Q_OBJECT

private:
    // Both handlers live as long as the test object and are shared by every test function. Each
    // run() attaches a new receiver and destroys it on return, so between runs no receiver is
    // connected.
    ScanCommandHandler m_scan;
    ImageCommandHandler m_image;

    // Routes by asking the scan handler about the raw name. Everything it rejects goes to the
    // image handler, including unknown, missing and non-string names.
    WebSocketProtocolHandler* handlerFor(const QJsonObject& request)
    {
        const QString name = request.value(QStringLiteral("cmd_type")).toString();
        return m_scan.supportsCommand(name) ? static_cast<WebSocketProtocolHandler*>(&m_scan)
                                            : &m_image;
    }

    // Runs one request through a fresh receiver; returns the reply text.
    QString run(const QString& request, QStringList* trace = nullptr)
    {
        // Attached to both handlers so that the trace is complete whichever one answers. When it
        // is destroyed at the end of the call, its connections go with it.
        FakeReceiver receiver;
        receiver.attach(&m_scan);
        receiver.attach(&m_image);
        const QJsonObject parsed = parse(request);
        // The reply is compared as compact text, so key order is alphabetical and absent keys are
        // visible as missing.
        const QString reply = compact(handlerFor(parsed)->handleCommand(parsed));
        // Passing a trace is optional, since some tests check only the reply.
        if (trace)
            *trace = receiver.trace;
        return reply;
    }

private slots:
    void frameErrors_data();
    void frameErrors();
    void replyFunctions();
    void commands_data();
    void commands();
    void noReceiver_data();
    void noReceiver();
    void integerConversions_data();
    void integerConversions();
    void scanConfigConversions_data();
    void scanConfigConversions();
    void suffixRule_data();
    void suffixRule();
    void waitingCommands();
};

void HandlerTest::frameErrors_data()
{
    QTest::addColumn<bool>("scan");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("reply");

    // For every malformed frame, the reply carries an empty cmd_type, because a name that is not a
    // string reads as empty.
    const QString invalid = R"({"cmd_type":"","error":"Invalid request format","success":false})";
    // Each malformed form is sent to both handlers, since each must reject it on its own.
    for (const bool scan : {true, false}) {
        const char* h = scan ? "scan" : "image";
        QTest::addRow("%s empty name", h) << scan << R"({"cmd_type":""})" << invalid;
        QTest::addRow("%s number", h) << scan << R"({"cmd_type":7})" << invalid;
        QTest::addRow("%s missing", h) << scan << R"({"index":1})" << invalid;
        QTest::addRow("%s array", h) << scan << R"({"cmd_type":["focus"]})" << invalid;
    }
    // A name the other handler owns gets Unsupported command, echoed in lower case rather than in
    // the spelling that was sent.
    QTest::newRow("image name at scan handler")
        << true << R"({"cmd_type":"GetImageCount"})"
        << R"({"cmd_type":"getimagecount","error":"Unsupported command","success":false})";
    QTest::newRow("scan name at image handler")
        << false << R"({"cmd_type":"StartScan"})"
        << R"({"cmd_type":"startscan","error":"Unsupported command","success":false})";
}

void HandlerTest::frameErrors()
{
    QFETCH(bool, scan);
    QFETCH(QString, request);
    QFETCH(QString, reply);

    FakeReceiver receiver;
    WebSocketProtocolHandler* handler = scan ? static_cast<WebSocketProtocolHandler*>(&m_scan)
                                             : &m_image;
    receiver.attach(handler);
    QCOMPARE(compact(handler->handleCommand(parse(request))), reply);
    // A rejected frame must not log, operate or query state. An empty trace proves that no signal
    // was emitted, and on failure the message lists what was.
    QVERIFY2(receiver.trace.isEmpty(), qPrintable(receiver.trace.join('\n')));
}

void HandlerTest::replyFunctions()
{
    ReplyProbe probe;
    // A success field already present in the data is kept, even when it is false.
    QCOMPARE(compact(probe.createSuccessResponse("x", parse(R"({"success":false})"))),
             QString(R"({"cmd_type":"x","success":false})"));
    // With no data, only cmd_type and success true are set.
    QCOMPARE(compact(probe.createSuccessResponse("x", {})),
             QString(R"({"cmd_type":"x","success":true})"));
    // A cmd_type in the data wins over the argument, and success true is added to it.
    QCOMPARE(compact(probe.createSuccessResponse("x", parse(R"({"cmd_type":"y","n":2})"))),
             QString(R"({"cmd_type":"y","n":2,"success":true})"));
    QCOMPARE(compact(probe.createErrorResponse("x", "bad")),
             QString(R"({"cmd_type":"x","error":"bad","success":false})"));
    // A non-string cmd_type gives an empty name; string names come back in lower case.
    QCOMPARE(probe.getCommandType(parse(R"({"cmd_type":["a"]})")), QString());
    QCOMPARE(probe.getCommandType(parse(R"({"cmd_type":"FoCus"})")), QString("focus"));
}

// One row per command: the request, the exact trace of log lines, UI
// operations and state queries (with their inputs) in order, and the reply.
// The receiver starts with images img0..img2, img1 selected, scans add 2 pages.
void HandlerTest::commands_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QStringList>("trace");
    QTest::addColumn<QString>("reply");

    // The parameters startscan sends when the request has no config: RGB, 300 by 300 dpi, device 0
    // and every flag false.
    const QString defaults = R"({"autoBorderDetection":false,"autoDeskew":false,"autoFeed":false,)"
                             R"("autoFeedEnable":false,"colorMode":"RGB","deviceIndex":0,)"
                             R"("dpi_x":300,"dpi_y":300,"dupxMode":false,"showDialog":false})";

    // The receiver's scanSettings answer, as the selectscandevice reply copies it.
    const QString settings =
        R"({"autoBorderDetection":false,"autoDeskew":true,"autoFeed":false,"autoFeedEnable":true,)"
        R"("cmd_type":"selectScanDevice","colorMode":"GRAY","currentIndex":1,)"
        R"("deviceName":"Scanner B","dupxMode":false,"showDialog":false})";

    // The reply's cmd_type uses the handler's own spelling, getDevicesList, whatever case the
    // request used. State queries here pass an empty input object.
    QTest::newRow("getdeviceslist")
        << R"({"cmd_type":"GetDevicesList"})"
        << QStringList{"log 获取设备列表", "state devicesList {}"}
        << R"({"cmd_type":"getDevicesList","currentIndex":1,"devices":["Scanner A","Scanner B"]})";
    QTest::newRow("selectscandevice")
        << R"({"cmd_type":"selectscandevice","deviceIndex":1})"
        << QStringList{"log 选择扫描设备，索引: 1", R"(op selectDevice {"deviceIndex":1})",
                       "state scanSettings {}"}
        << settings;
    // A missing deviceIndex is sent to the receiver as 0.
    QTest::newRow("selectscandevice without index")
        << R"({"cmd_type":"selectscandevice"})"
        << QStringList{"log 选择扫描设备，索引: 0", R"(op selectDevice {"deviceIndex":0})",
                       "state scanSettings {}"}
        << settings;
    // The image count is read before and after the scan, with setScanParameters ahead of
    // startScan. Here 3 images plus the 2 scanned pages give imageBeforeCount 3 and
    // imageAfterCount 5.
    QTest::newRow("startscan without config")
        << R"({"cmd_type":"startscan"})"
        << QStringList{"log 开始扫描", "state imageCount {}", "op setScanParameters " + defaults,
                       "op startScan {}", "state imageCount {}"}
        << R"({"cmd_type":"scanComplete","imageAfterCount":5,"imageBeforeCount":3,"imageCount":5})";
    // When showDialog is true, showMainWindow is requested before the parameters are set. Every
    // config field reaches setScanParameters unchanged.
    QTest::newRow("startscan with dialog")
        << R"({"cmd_type":"startScan","config":{"showDialog":true,"dpi_x":600,"dpi_y":200,)"
           R"("colorMode":"BW","deviceIndex":1,"autoFeedEnable":true,"autoFeed":true,)"
           R"("dupxMode":true,"autoDeskew":true,"autoBorderDetection":true}})"
        << QStringList{"log 开始扫描", "state imageCount {}", "op showMainWindow {}",
                       R"(op setScanParameters {"autoBorderDetection":true,"autoDeskew":true,)"
                       R"("autoFeed":true,"autoFeedEnable":true,"colorMode":"BW","deviceIndex":1,)"
                       R"("dpi_x":600,"dpi_y":200,"dupxMode":true,"showDialog":true})",
                       "op startScan {}", "state imageCount {}"}
        << R"({"cmd_type":"scanComplete","imageAfterCount":5,"imageBeforeCount":3,"imageCount":5})";
    // A name sent in capitals is accepted, and the reply names it in lower case.
    QTest::newRow("focus")
        << R"({"cmd_type":"FOCUS"})" << QStringList{"log 聚焦主窗口", "op focusMainWindow {}"}
        << R"({"cmd_type":"focus","success":true})";
    QTest::newRow("hidden")
        << R"({"cmd_type":"hidden"})" << QStringList{"log 隐藏主窗口", "op hideMainWindow {}"}
        << R"({"cmd_type":"hidden","success":true})";

    QTest::newRow("clearall")
        << R"({"cmd_type":"clearall"})" << QStringList{"log 清除所有图像", "op clearAllThumbnails {}"}
        << R"({"cmd_type":"clearAll","success":true})";
    QTest::newRow("getimagecount")
        << R"({"cmd_type":"GetImageCount"})"
        << QStringList{"log 获取图像数量", "state imageCountAndSelection {}"}
        << R"({"cmd_type":"getImageCount","currentSelected":1,"imageCount":3})";
    QTest::newRow("getallimage")
        << R"({"cmd_type":"getallimage"})" << QStringList{"log 获取所有图像", "state allImages {}"}
        << R"({"cmd_type":"getAllImage","currentSelected":1,"imageCount":3,"images":["img0","img1","img2"]})";
    QTest::newRow("getimagebyid")
        << R"({"cmd_type":"getimagebyid","index":2})"
        << QStringList{"log 获取图像，索引: 2", R"(state imageByIndex {"index":2})"}
        << R"({"cmd_type":"getImageById","imageBase64":"img2","imageCount":3,"imageIndex":2})";
    // Index 3 with three images gets an empty answer, so the copied keys appear as null while
    // imageIndex is still echoed.
    QTest::newRow("getimagebyid beyond the list")
        << R"({"cmd_type":"getimagebyid","index":3})"
        << QStringList{"log 获取图像，索引: 3", R"(state imageByIndex {"index":3})"}
        << R"({"cmd_type":"getImageById","imageBase64":null,"imageCount":null,"imageIndex":3})";
    // The suffix .PDF gives type pdf, so the receiver appends doc and the count becomes 4. An
    // empty last error adds no error key to the reply.
    QTest::newRow("loadimagefromurl")
        << R"({"cmd_type":"loadimagefromurl","url":"http://h/Doc.PDF"})"
        << QStringList{"log 从URL加载图像: http://h/Doc.PDF",
                       R"(op loadImageFromUrl {"type":"pdf","url":"http://h/Doc.PDF"})",
                       "state imageCount {}", "state lastOperationError {}"}
        << R"({"cmd_type":"loadImageFromUrl","imageCount":4})";
    // A png is sent as type image. The receiver's error is copied into the reply, and the count
    // stays 3.
    QTest::newRow("loadimagefromurl of no document")
        << R"({"cmd_type":"loadimagefromurl","url":"http://h/a.png"})"
        << QStringList{"log 从URL加载图像: http://h/a.png",
                       R"(op loadImageFromUrl {"type":"image","url":"http://h/a.png"})",
                       "state imageCount {}", "state lastOperationError {}"}
        << R"({"cmd_type":"loadImageFromUrl","error":"not a document","imageCount":3})";
    // After rotating, the image is read back by the same index, so the reply carries img1r90
    // together with the requested angle.
    QTest::newRow("rotateimage")
        << R"({"cmd_type":"rotateimage","index":1,"angle":90})"
        << QStringList{"log 旋转图像，索引: 1, 角度: 90", R"(op rotateImage {"angle":90,"index":1})",
                       R"(state imageByIndex {"index":1})"}
        << R"({"angle":90,"cmd_type":"rotateImage","imageBase64":"img1r90","imageCount":3})";
    // An angle of 45.5 is not whole, so it converts to 0 in the log, the operation and the reply
    // alike.
    QTest::newRow("rotateimage fractional angle")
        << R"({"cmd_type":"rotateimage","index":0,"angle":45.5})"
        << QStringList{"log 旋转图像，索引: 0, 角度: 0", R"(op rotateImage {"angle":0,"index":0})",
                       R"(state imageByIndex {"index":0})"}
        << R"({"angle":0,"cmd_type":"rotateImage","imageBase64":"img0r0","imageCount":3})";
    QTest::newRow("saveselectedimage")
        << R"({"cmd_type":"saveselectedimage"})"
        << QStringList{"log 保存选中的图像", "op saveSelectedImage {}"}
        << R"({"cmd_type":"saveSelectedImage","success":true})";
    QTest::newRow("saveallimage")
        << R"({"cmd_type":"saveallimage"})" << QStringList{"log 保存所有图像", "op saveAllImages {}"}
        << R"({"cmd_type":"saveAllImage","success":true})";
    QTest::newRow("uploadallimageaspdftourl")
        << R"({"cmd_type":"uploadAllImageAsPdfToUrl","url":"http://u/p","id":"7","desc":"d"})"
        << QStringList{"log 上传所有图像为PDF到: http://u/p",
                       R"(op uploadAllImages {"desc":"d","format":"pdf","id":"7","url":"http://u/p"})",
                       "state lastUploadResult {}", "state lastOperationError {}"}
        << R"({"cmd_type":"uploadAllImageAsPdfToUrl","imageCount":3,"uploadResult":"ok:http://u/p"})";
    // A numeric id does not count as text, so it is sent as an empty string, and the missing desc
    // is sent as empty too.
    QTest::newRow("uploadallimageastifftourl")
        << R"({"cmd_type":"uploadallimageastifftourl","url":"http://u/t","id":5})"
        << QStringList{"log 上传所有图像为TIFF到: http://u/t",
                       R"(op uploadAllImages {"desc":"","format":"tiff","id":"","url":"http://u/t"})",
                       "state lastUploadResult {}", "state lastOperationError {}"}
        << R"({"cmd_type":"uploadAllImageAsTiffToUrl","imageCount":3,"uploadResult":"ok:http://u/t"})";
    // A missing index becomes 0. The %2 in the URL stays literal in the log line rather than being
    // taken for a placeholder.
    QTest::newRow("uploadjpgimagebyindex without index")
        << R"({"cmd_type":"uploadjpgimagebyindex","url":"http://u/%2j","id":"a","desc":"b"})"
        << QStringList{"log 上传JPEG图像，索引: 0 到: http://u/%2j",
                       R"(op uploadJpgByIndex {"desc":"b","id":"a","index":0,"url":"http://u/%2j"})",
                       "state lastUploadResult {}", "state lastOperationError {}"}
        << R"({"cmd_type":"uploadJpgImageByIndex","imageCount":3,"imageIndex":0,"uploadResult":"ok:http://u/%2j"})";
    // A missing URL is sent as empty. The receiver then reports an empty uploadResult and the
    // error no url, and both reach the reply.
    QTest::newRow("uploadjpgimagebyindex without url")
        << R"({"cmd_type":"uploadjpgimagebyindex","index":2})"
        << QStringList{"log 上传JPEG图像，索引: 2 到: ",
                       R"(op uploadJpgByIndex {"desc":"","id":"","index":2,"url":""})",
                       "state lastUploadResult {}", "state lastOperationError {}"}
        << R"({"cmd_type":"uploadJpgImageByIndex","error":"no url","imageCount":3,"imageIndex":2,"uploadResult":""})";
    // A .jpg filename gets the format unknown, for which the receiver reports not saved.
    QTest::newRow("saveallimagetolocal jpg")
        << R"({"cmd_type":"saveallimagetolocal","filename":"/tmp/out.jpg"})"
        << QStringList{"log 保存所有图像到本地: /tmp/out.jpg",
                       R"(op saveAllImagesToLocal {"filename":"/tmp/out.jpg","format":"unknown"})",
                       "state imageCount {}", "state lastOperationError {}"}
        << R"({"cmd_type":"saveAllImageToLocal","error":"not saved","imageCount":3})";
    // The index "2" is a string, so it reads as 0. The first image is deleted and the count drops
    // from 3 to 2.
    QTest::newRow("deleteimagebyindex index as string")
        << R"({"cmd_type":"deleteimagebyindex","index":"2"})"
        << QStringList{"log 删除图像，索引: 0", R"(op deleteImageByIndex {"index":0})",
                       "state imageCount {}"}
        << R"({"cmd_type":"deleteImageByIndex","imageCount":2,"imageIndex":0})";
}

void HandlerTest::commands()
{
    QFETCH(QString, request);
    QFETCH(QStringList, trace);
    QFETCH(QString, reply);

    // The trace is compared after the reply, so a wrong reply is reported first.
    QStringList actual;
    QCOMPARE(run(request, &actual), reply);
    QCOMPARE(actual, trace);
}

// Without a receiver every copied state key is null (counts read as integers
// are 0); echoed and fixed keys are still there.
void HandlerTest::noReceiver_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("reply");

    QTest::newRow("getdeviceslist") << R"({"cmd_type":"getdeviceslist"})"
        << R"({"cmd_type":"getDevicesList","currentIndex":null,"devices":null})";
    QTest::newRow("selectscandevice") << R"({"cmd_type":"selectscandevice","deviceIndex":2})"
        << R"({"autoBorderDetection":null,"autoDeskew":null,"autoFeed":null,"autoFeedEnable":null,)"
           R"("cmd_type":"selectScanDevice","colorMode":null,"currentIndex":null,"deviceName":null,)"
           R"("dupxMode":null,"showDialog":null})";
    // The scan reply reads its counts as integers, so absent answers become 0 instead of null.
    QTest::newRow("startscan") << R"({"cmd_type":"startscan"})"
        << R"({"cmd_type":"scanComplete","imageAfterCount":0,"imageBeforeCount":0,"imageCount":0})";
    QTest::newRow("focus") << R"({"cmd_type":"focus"})" << R"({"cmd_type":"focus","success":true})";
    QTest::newRow("getimagecount") << R"({"cmd_type":"getimagecount"})"
        << R"({"cmd_type":"getImageCount","currentSelected":null,"imageCount":null})";
    QTest::newRow("getallimage") << R"({"cmd_type":"getallimage"})"
        << R"({"cmd_type":"getAllImage","currentSelected":null,"imageCount":null,"images":null})";
    // Echoed request values such as imageIndex survive even when no state is available.
    QTest::newRow("getimagebyid") << R"({"cmd_type":"getimagebyid","index":4})"
        << R"({"cmd_type":"getImageById","imageBase64":null,"imageCount":null,"imageIndex":4})";
    QTest::newRow("loadimagefromurl") << R"({"cmd_type":"loadimagefromurl"})"
        << R"({"cmd_type":"loadImageFromUrl","imageCount":null})";
    // With no index in the request, the reply still echoes the angle.
    QTest::newRow("rotateimage") << R"({"cmd_type":"rotateimage","angle":180})"
        << R"({"angle":180,"cmd_type":"rotateImage","imageBase64":null,"imageCount":null})";
    QTest::newRow("uploadjpgimagebyindex") << R"({"cmd_type":"uploadjpgimagebyindex","index":1})"
        << R"({"cmd_type":"uploadJpgImageByIndex","imageCount":null,"imageIndex":1,"uploadResult":null})";
    QTest::newRow("uploadallimageaspdftourl") << R"({"cmd_type":"uploadallimageaspdftourl"})"
        << R"({"cmd_type":"uploadAllImageAsPdfToUrl","imageCount":null,"uploadResult":null})";
    QTest::newRow("deleteimagebyindex") << R"({"cmd_type":"deleteimagebyindex","index":1})"
        << R"({"cmd_type":"deleteImageByIndex","imageCount":null,"imageIndex":1})";
    QTest::newRow("saveallimagetolocal") << R"({"cmd_type":"saveallimagetolocal","filename":"a.pdf"})"
        << R"({"cmd_type":"saveAllImageToLocal","imageCount":null})";
}

void HandlerTest::noReceiver()
{
    QFETCH(QString, request);
    QFETCH(QString, reply);
    const QJsonObject parsed = parse(request);
    // Run with no receiver attached, so signals reach nobody and the handlers' result objects stay
    // as they built them.
    QCOMPARE(compact(handlerFor(parsed)->handleCommand(parsed)), reply);
}

void HandlerTest::integerConversions_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("expected");

    // Each value is placed as raw JSON into deviceIndex. Whole numbers within int range, including
    // those written as 3.0 or 1e3, convert. Everything else becomes 0.
    QTest::newRow("whole") << "2" << 2;
    QTest::newRow("whole written as fraction") << "3.0" << 3;
    QTest::newRow("exponent") << "1e3" << 1000;
    QTest::newRow("negative") << "-4" << -4;
    QTest::newRow("fraction") << "2.5" << 0;
    QTest::newRow("digit string") << "\"2\"" << 0;
    QTest::newRow("true") << "true" << 0;
    QTest::newRow("null") << "null" << 0;
    QTest::newRow("object") << "{\"n\":2}" << 0;
    QTest::newRow("int max") << "2147483647" << 2147483647;
    // Built through long long because 2147483648 does not fit in an int as a literal.
    QTest::newRow("int min") << "-2147483648" << int(-2147483648LL);
    // One past either end of the int range reads as 0 rather than wrapping or clamping.
    QTest::newRow("above int") << "2147483648" << 0;
    QTest::newRow("below int") << "-2147483649" << 0;
    QTest::newRow("huge") << "1e300" << 0;
}

void HandlerTest::integerConversions()
{
    QFETCH(QString, value);
    QFETCH(int, expected);

    QStringList trace;
    run(QStringLiteral(R"({"cmd_type":"selectscandevice","deviceIndex":%1})").arg(value), &trace);
    // value() yields an empty string when the trace is short, so a missing line fails as a
    // mismatch instead of an out-of-range access.
    QCOMPARE(trace.value(0), QStringLiteral("log 选择扫描设备，索引: %1").arg(expected));
    // The converted number must match in both the log line and the operation's parameters.
    QCOMPARE(trace.value(1), QStringLiteral(R"(op selectDevice {"deviceIndex":%1})").arg(expected));
}

void HandlerTest::scanConfigConversions_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("params");

    // Each wrongly typed field falls back to its own default: a fractional dpi, a numeric string,
    // a non-string mode and non-boolean flags. The valid deviceIndex 2 is kept.
    QTest::newRow("wrong types fall back")
        << R"({"dpi_x":200.5,"dpi_y":"600","colorMode":5,"showDialog":"true","autoFeed":1,"deviceIndex":2})"
        << R"({"autoBorderDetection":false,"autoDeskew":false,"autoFeed":false,"autoFeedEnable":false,)"
           R"("colorMode":"RGB","deviceIndex":2,"dpi_x":300,"dpi_y":300,"dupxMode":false,"showDialog":false})";
    // Values of the right type pass unchanged, even an empty colour mode or a negative dpi, while
    // absent fields take their defaults.
    QTest::newRow("empty and unknown texts pass unchanged")
        << R"({"colorMode":"","dpi_x":-5,"dupxMode":true})"
        << R"({"autoBorderDetection":false,"autoDeskew":false,"autoFeed":false,"autoFeedEnable":false,)"
           R"("colorMode":"","deviceIndex":0,"dpi_x":-5,"dpi_y":300,"dupxMode":true,"showDialog":false})";
    // A config that is a string instead of an object leaves every field at its default.
    QTest::newRow("config not an object")
        << R"("dpi_x=600")"
        << R"({"autoBorderDetection":false,"autoDeskew":false,"autoFeed":false,"autoFeedEnable":false,)"
           R"("colorMode":"RGB","deviceIndex":0,"dpi_x":300,"dpi_y":300,"dupxMode":false,"showDialog":false})";
}

void HandlerTest::scanConfigConversions()
{
    QFETCH(QString, config);
    QFETCH(QString, params);

    QStringList trace;
    run(QStringLiteral(R"({"cmd_type":"startscan","config":%1})").arg(config), &trace);
    // Exactly one setScanParameters operation is expected, carrying these parameters.
    QCOMPARE(trace.filter("op setScanParameters"), QStringList{"op setScanParameters " + params});
    // No row sets showDialog to a real true, so the main window must never be shown.
    QVERIFY(trace.filter("showMainWindow").isEmpty());
}

void HandlerTest::suffixRule_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("loadType");
    QTest::addColumn<QString>("saveFormat");

    // The rows expect the text after the last dot of the whole string, compared without regard to
    // case. pdf maps to pdf, and tif or tiff map to tiff. Any other ending makes a load of type
    // image and a save of format unknown, so a query, a fragment or a dot in a folder or host name
    // does not count.
    QTest::newRow("upper-case pdf") << "http://h/Doc.PDF" << "pdf" << "pdf";
    QTest::newRow("tif") << "http://h/page.Tif" << "tiff" << "tiff";
    QTest::newRow("tiff with backslashes") << "C:\\scans\\out.TIFF" << "tiff" << "tiff";
    QTest::newRow("query after pdf") << "http://h/file.pdf?x=1" << "image" << "unknown";
    QTest::newRow("fragment after pdf") << "http://h/file.pdf#p2" << "image" << "unknown";
    // The string ends in .pdf, so the query part of a URL still decides the type.
    QTest::newRow("script with pdf query") << "http://h/get.php?f=a.pdf" << "pdf" << "pdf";
    QTest::newRow("dot only in host") << "http://h.pdf/file" << "image" << "unknown";
    QTest::newRow("dot only in folder") << "/tmp/dir.tif/out" << "image" << "unknown";
    QTest::newRow("double suffix") << "scan.pdf.zip" << "image" << "unknown";
    QTest::newRow("jpg") << "out.jpg" << "image" << "unknown";
    QTest::newRow("trailing dot") << "out." << "image" << "unknown";
    // An empty path has no suffix and takes both defaults.
    QTest::newRow("empty") << "" << "image" << "unknown";
}

void HandlerTest::suffixRule()
{
    QFETCH(QString, path);
    QFETCH(QString, loadType);
    QFETCH(QString, saveFormat);

    // The order of insertion does not matter, because compact text sorts the keys.
    QJsonObject params;
    params.insert("url", path);
    params.insert("type", loadType);
    QStringList trace;
    run(compact({{"cmd_type", "loadimagefromurl"}, {"url", path}}), &trace);
    QCOMPARE(trace.value(1), "op loadImageFromUrl " + compact(params));

    params = {{"filename", path}, {"format", saveFormat}};
    // The same trace list is overwritten by the second run, and the save applies the same suffix
    // rule to the filename.
    run(compact({{"cmd_type", "saveallimagetolocal"}, {"filename", path}}), &trace);
    QCOMPARE(trace.value(1), "op saveAllImagesToLocal " + compact(params));
}

// The commands whose operations wait in a nested event loop: the server
// bounds how many of them run, and runs every other command at once.
void HandlerTest::waitingCommands()
{
    const QStringList waiting{"startscan", "saveselectedimage", "saveallimage", "loadimagefromurl",
                              "uploadallimageaspdftourl", "uploadallimageastifftourl",
                              "uploadjpgimagebyindex"};
    const QStringList quick{"getdeviceslist", "selectscandevice", "focus", "hidden", "clearall",
                            "getimagecount", "getallimage", "getimagebyid", "rotateimage",
                            "saveallimagetolocal", "deleteimagebyindex", "bogus"};
    // Each name is checked in lower case and in capitals. bogus is an unknown name, routed to the
    // image handler, and must not count as waiting.
    for (const QString& name : waiting + quick) {
        const bool expected = waiting.contains(name);
        for (const QString& spelling : {name, name.toUpper()}) {
            const QJsonObject request{{"cmd_type", spelling}};
            // The spelling is printed on failure so that the failing name and case are shown.
            QVERIFY2(handlerFor(request)->commandMayWait(spelling) == expected, qPrintable(spelling));
        }
    }
}

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(HandlerTest)
#include "tst_handlers.moc"
