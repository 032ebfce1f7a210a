// The server at work with real WebSocket clients over loopback.

#include "FakeReceiver.h"
#include "PrivateNetwork.h"
#include "TestClient.h"

#include "core/InputLimits.h"

#include "service/ImageCommandHandler.h"
#include "service/ScanCommandHandler.h"
#include "service/WebSocketServerManager.h"

#include <QtTest>

#include <functional>
#include <memory>
#include <stdexcept>

namespace {

// Names registered to the scan handler. Lookup is by lower-cased name, so a page's
// "GetDevicesList" reaches "getdeviceslist"; "hidden" is served only because it is listed here, as
// the registration test shows.
const QStringList kScanCommands{"getdeviceslist", "selectscandevice", "startscan", "focus", "hidden"};
// Names registered to the image handler; these and kScanCommands are the only commands a default
// Service answers.
const QStringList kImageCommands{
    "clearall", "getimagecount", "getallimage", "getimagebyid", "loadimagefromurl",
    "rotateimage", "saveselectedimage", "saveallimage", "uploadallimageaspdftourl",
    "uploadallimageastifftourl", "uploadjpgimagebyindex", "saveallimagetolocal",
    "deleteimagebyindex"};

// Returns the parse error text the JSON parser gives for `text`, so expected replies and log lines
// follow the parser's wording instead of a fixed string.
QString parseErrorOf(const QString& text)
{
    QJsonParseError error;
    QJsonDocument::fromJson(text.toUtf8(), &error);
    return error.errorString();
}

// The reply the service sends for text that is not JSON. It carries the parser's own error text
// for that message.
QString invalidJsonReply(const QString& text)
{
    return compact({{"success", false}, {"error", "Invalid JSON format"},
                    {"parseError", parseErrorOf(text)}});
}

// Claims every command name and throws from every command. The tests use it to check that an
// exception becomes an error reply and that the connection keeps serving.
class ThrowingHandler : public WebSocketProtocolHandler
{
public:
    QJsonObject handleCommand(const QJsonObject&) override { throw std::runtime_error("boom"); }
    bool supportsCommand(const QString&) override { return true; }
};

// Replies with its tag as cmd_type. When two of these are registered under one name, the reply
// shows which one answered.
class TagHandler : public WebSocketProtocolHandler
{
public:
    explicit TagHandler(const QString& tag) : m_tag(tag) {}
    QJsonObject handleCommand(const QJsonObject&) override { return {{"cmd_type", m_tag}}; }
    bool supportsCommand(const QString&) override { return true; }

private:
    QString m_tag;
};

// The service as the main window sets it up, with a fake receiver in place
// of the window.
struct Service
{
    // Held in a unique_ptr so a test can reset it and see what destroying the manager does to
    // connected clients and listening ports.
    std::unique_ptr<WebSocketServerManager> manager{new WebSocketServerManager};
    // Shared with the manager through registerHandler; the same instance serves every name in
    // kScanCommands.
    QSharedPointer<ScanCommandHandler> scan{new ScanCommandHandler};
    QSharedPointer<ImageCommandHandler> image{new ImageCommandHandler};
    FakeReceiver receiver;
    // Every logMessage line in order. Tests match whole lines, so a line's exact text matters.
    QStringList log;
    // The ports of the last start attempt; port() reads the first.
    QList<int> ports;

    // Pass false to leave the manager with no handlers, for tests that register their own.
    explicit Service(bool registerCommands = true)
    {
        // The manager is the context object, so the connection ends when the manager is destroyed.
        // The lambda only appends to this Service's log.
        QObject::connect(manager.get(), &WebSocketServerManager::logMessage, manager.get(),
                         [this](const QString& line) { log << line; });
        // Both handlers get the fake receiver before any command can arrive. Tests read its images
        // and trace and set its duringOperation hook.
        receiver.attach(scan.data());
        receiver.attach(image.data());
        if (registerCommands) {
            for (const QString& name : kScanCommands)
                manager->registerHandler(name, scan);
            for (const QString& name : kImageCommands)
                manager->registerHandler(name, image);
        }
    }

    // Listens on `count` free ports, retrying when another process wins a race.
    bool start(int count = 1)
    {
        // freePort's port can be taken by another process before startServer binds it, so a failed
        // try is retried with fresh ports, up to 20 times.
        for (int attempt = 0; attempt < 20; ++attempt) {
            ports.clear();
            for (int i = 0; i < count; ++i)
                ports << freePort();
            const int before = log.size();
            // startServer can return true while some port failed to listen (startServerPorts shows
            // this). Success therefore also needs no listen-failure line among the lines logged
            // since `before`.
            if (manager->startServer(ports) && log.mid(before).filter("监听服务端口失败").isEmpty())
                return true;
            // Stops whatever did start before the next try picks new ports.
            manager->stopServer();
        }
        return false;
    }

    // Yields 0 when no port was chosen, because value(0) falls back to a default int.
    quint16 port() const { return quint16(ports.value(0)); }

    // Runs the event loop for up to 5 s until `line` has been logged at least `count` times as a
    // whole line. Returns false on timeout.
    bool waitForLog(const QString& line, int count = 1)
    {
        return QTest::qWaitFor([&] { return log.count(line) >= count; }, 5000);
    }
};

// Waits the way a download or upload does: in a local event loop.
bool waitInLocalLoop(const std::function<bool()>& done)
{
    // A nested QEventLoop, not qWaitFor, so the code under test meets a local loop inside its own
    // handling, the way it does in real use.
    QEventLoop loop;
    QTimer poll;
    // `done` is a plain predicate with no signal to wait on, so a 5 ms timer polls it and quits
    // the loop once it holds.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    // Bounds the wait at 5 s. The result is then whatever done() says, so a timeout returns false.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    poll.start(5);
    loop.exec();
    // Checked once more after the loop, so a timeout gives false and a success gives true.
    return done();
}

QString loadCommand(const QString& url)
{
    // The one-line JSON text of a loadimagefromurl command for `url`, as a page would send it.
    return compact({{"cmd_type", "loadimagefromurl"}, {"url", url}});
}

// A download command of exactly `bytes` bytes.
QString loadCommandOfSize(int bytes)
{
    // `frame` is the length of the command with an empty file name. Anything the serializer adds
    // around the URL appears in both texts and cancels out. Example: if frame is 50, a request for
    // 400 bytes fills the name with 350 'x'. All characters are ASCII, so characters equal UTF-8
    // bytes. `bytes` must not be below `frame`.
    const int frame = loadCommand(QStringLiteral("http://h/.pdf")).size();
    return loadCommand(QStringLiteral("http://h/%1.pdf").arg(QString(bytes - frame, QLatin1Char('x'))));
}

// A started service with two pages: one to hold every level, and another.
struct HeldPages
{
    // Each HeldPages builds its own Service, so limits and hooks set in one test do not carry
    // over.
    Service service;
    TestClient holder;
    TestClient other;

    // Short-circuits: if the service fails to start, no client tries to connect.
    bool open() { return service.start() && holder.open(service.port()) && other.open(service.port()); }
};

// Holds kMaxRunningCommands downloads of `holder` waiting, runs `atBound`
// inside the innermost wait, then lets every wait end. True when `atBound`
// ran and the holder got its replies.
bool holdAtBound(Service& service, TestClient& holder, const std::function<void()>& atBound)
{
    // `waiting` counts download hooks entered and not yet left. Each download's wait runs nested
    // inside the previous one's local loop, because the next command starts from within that loop.
    int waiting = 0;
    bool fired = false;
    bool release = false;
    // Every loadImageFromUrl enters this hook and blocks in a local loop until `release` is set.
    // Each new download therefore adds one level.
    service.receiver.duringOperation = [&](const QString& op) {
        if (op != QLatin1String("loadImageFromUrl"))
            return;
        // Only the download that brings `waiting` up to the bound runs atBound. `fired` keeps
        // later downloads, which can bring the count back to the bound after release, from running
        // it again.
        if (++waiting == InputLimits::kMaxRunningCommands && !fired) {
            fired = true;
            atBound();
            // Set after atBound returns. The innermost loop then quits at its next poll, and the
            // outer loops quit one after another as control unwinds.
            release = true;
        }
        // Once `release` is true, downloads that start later, such as queued ones, return from
        // this wait at once.
        waitInLocalLoop([&] { return release; });
        --waiting;
    };
    // All sent at once. The service starts them one inside another, up to the bound.
    for (int i = 0; i < InputLimits::kMaxRunningCommands; ++i)
        holder.socket.sendTextMessage(loadCommand(QStringLiteral("http://h/hold/%1.pdf").arg(i)));
    // The bound's replies can only arrive after release, so waiting for them also waits for every
    // level to unwind.
    const bool answered = QTest::qWaitFor(
        [&] { return holder.received.size() >= InputLimits::kMaxRunningCommands; }, 20000);
    // Cleared so later downloads in the calling test run without the hook.
    service.receiver.duringOperation = nullptr;
    // False when the bound was never reached or the holder was not fully answered within 20 s.
    return fired && answered;
}

// The "getimagecount" reply inside holdAtBound: each started download has
// added its page to the receiver's three.
QString countWhileHeld()
{
    // Each held download has already added its page when atBound runs. With a bound of 32 the
    // count would read 35.
    return QStringLiteral(R"({"cmd_type":"getImageCount","currentSelected":1,"imageCount":%1})")
        .arg(3 + InputLimits::kMaxRunningCommands);
}

QString connectedLine(quint16 localPort)
{
    return QStringLiteral("新的WebSocket客户端连接: 127.0.0.1:%1").arg(localPort);
}

QString connectedLine(const TestClient& client)
{
    return connectedLine(client.socket.localPort());
}

// A page that speaks WebSocket by hand, to see when the service ends the
// TCP connection around the close frames.
class RawPage : public QObject
{
public:
    // Raw TCP, so the test sees exactly which frames the service sends and when it drops the
    // connection.
    QTcpSocket socket;
    // Stays null until the first close frame arrives. Later close frames are ignored.
    QByteArray closeFrame; // payload of the service's close frame
    int textFrames = 0;    // text frames of the service
    bool ended = false;    // the service ended the connection
    // Called from read() when the first close frame arrives. Tests use it to answer the close
    // after a delay.
    std::function<void()> onCloseFrame;

    RawPage()
    {
        connect(&socket, &QTcpSocket::readyRead, this, [this] { read(); });
        connect(&socket, &QTcpSocket::disconnected, this, [this] { ended = true; });
    }

    bool open(quint16 port)
    {
        // Blocks for up to 5 s on the TCP connect before sending the upgrade request.
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(5000))
            return false;
        // A hand-written upgrade request. The service's accept header is not checked; the upgrade
        // counts as done on a 101 status line alone.
        socket.write(QByteArrayLiteral("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                       "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                       "Sec-WebSocket-Version: 13\r\n\r\n"));
        // read() sets m_upgraded once the response headers have arrived with a 101 status.
        return QTest::qWaitFor([this] { return m_upgraded; }, 5000);
    }

    void sendCloseFrame()
    {
        socket.write(clientCloseFrame());
        // Flushed so the frame leaves at once and not at the next turn of the event loop.
        socket.flush();
    }

    // A text frame and the close frame in one TCP write, so that the service
    // reads them together.
    void sendTextAndClose(const QByteArray& text)
    {
        // Both frames go into one buffer with one write, so they arrive together and the service
        // reads the command and the close in the same pass.
        socket.write(clientFrame(0x81, text) + clientCloseFrame());
        socket.flush();
    }

    bool waitForEnd()
    {
        return QTest::qWaitFor([this] { return ended; }, 5000);
    }

private:
    // A client's frames are masked; a zero mask leaves the payload as it is.
    // Short payloads only.
    static QByteArray clientFrame(char firstByte, const QByteArray& payload)
    {
        // Payloads of 126 bytes or more need an extended length field that this frame does not
        // write.
        Q_ASSERT(payload.size() < 126);
        // The second byte is the mask bit 0x80 ORed with the 7-bit length. Four zero bytes of mask
        // follow, so the payload is sent as is.
        return QByteArray(1, firstByte) + char(0x80 | payload.size()) + QByteArray(4, '\0') + payload;
    }

    // FIN and the close opcode, with a two-byte status code as payload.
    static QByteArray clientCloseFrame() { return clientFrame(char(0x88), QByteArray("\x03\xe8", 2)); }

    void read()
    {
        // Data can arrive in pieces, so bytes collect in m_buffer until a whole header block or
        // frame is present.
        m_buffer += socket.readAll();
        if (!m_upgraded) {
            // Nothing is parsed until the blank line that ends the HTTP response has arrived.
            const int end = m_buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            m_upgraded = m_buffer.startsWith("HTTP/1.1 101");
            // Only the response headers are removed. Frames that came in the same read stay in the
            // buffer and are parsed below.
            m_buffer.remove(0, end + 4);
        }
        // Frames of the service: unmasked, short.
        while (m_buffer.size() >= 2 && m_buffer.size() >= 2 + (m_buffer[1] & 0x7f)) {
            // The service's frames are taken to be short and unmasked, so the 7-bit field is the
            // whole payload length.
            const int length = m_buffer[1] & 0x7f;
            // The low four bits are the opcode: 1 is text and 8 is close.
            if ((m_buffer[0] & 0x0f) == 0x01)
                ++textFrames;
            if ((m_buffer[0] & 0x0f) == 0x08 && closeFrame.isNull()) {
                closeFrame = m_buffer.mid(2, length);
                if (onCloseFrame)
                    onCloseFrame();
            }
            // Removes the frame just parsed. The loop goes on while another whole frame is
            // buffered.
            m_buffer.remove(0, 2 + length);
        }
    }

    QByteArray m_buffer;
    bool m_upgraded = false;
};

} // namespace

// Every slot builds its own Service and clients, so no server state carries from one test to the
// next. Each _data slot feeds rows to the slot of the same name.
class ServerTest : public QObject
{
    Q_OBJECT

private slots:
    void errorReplies_data();
    void errorReplies();
    void handlerException();
    void registration();
    void startServerPorts();
    void addressText_data();
    void addressText();
    void clientAddressAndBinaryFrames();
    void broadcast();
    void replyToGoneClientIsDropped();
    void laterReplyOvertakesWaitingCommand();
    void originChecks_data();
    void originChecks();
    void incomingSizeCap_data();
    void incomingSizeCap();
    void shutdownClosesEveryClientOnce();
    void shutdownAwaitsCloseHandshake_data();
    void shutdownAwaitsCloseHandshake();
    void interleavedClients();
    void listenAddress();
    void waitingCommandsAreBounded();
    void quickCommandsDoNotWaitBehindWaitingOnes();
    void pageCommandsStartInOrderSent();
    void pagesTakeTurns();
    void queueBounds_data();
    void queueBounds();
    void commandAndCloseInOneWrite_data();
    void commandAndCloseInOneWrite();
    void goneClientsQueuedCommandsStillRun();
    void queueSharesEmptyAsCommandsStart_data();
    void queueSharesEmptyAsCommandsStart();
    void pageTextInLogLinesIsCut_data();
    void pageTextInLogLinesIsCut();
};

void ServerTest::errorReplies_data()
{
    // Each row holds a message, the exact reply expected, and the log line expected right after
    // the line that logs the message's arrival.
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("logLine");

    // The text cases are a plain word, an empty string, a bare number, a bare string, non-ASCII
    // text, and a valid object followed by trailing text. All of them must be refused as invalid
    // JSON.
    for (const QString& text : {QStringLiteral("hello"), QString(), QStringLiteral("42"),
                                QStringLiteral("\"text\""), QStringLiteral("你好"),
                                QStringLiteral(R"({"cmd_type":"focus"} x)")}) {
        QTest::addRow("not JSON: %s", qPrintable(text))
            << text << invalidJsonReply(text) << "JSON解析错误: " + parseErrorOf(text);
    }
    // Valid JSON that is not an object is refused with its own error, distinct from invalid JSON.
    QTest::newRow("array") << "[1,2]"
        << R"({"error":"Message must be a JSON object","success":false})" << "收到的消息不是JSON对象";
    const QString missing = R"({"error":"Missing cmd_type field","success":false})";
    QTest::newRow("no cmd_type") << R"({"index":1})" << missing << "消息缺少cmd_type字段";
    // A cmd_type that is not a string counts as missing, the same as no cmd_type at all.
    QTest::newRow("number cmd_type") << R"({"cmd_type":5})" << missing << "消息缺少cmd_type字段";
    QTest::newRow("null cmd_type") << R"({"cmd_type":null})" << missing << "消息缺少cmd_type字段";
    // The unknown-command reply and log line carry the name lower-cased.
    QTest::newRow("unknown command") << R"({"cmd_type":"NoSuchThing"})"
        << R"({"cmd_type":"nosuchthing","error":"Unknown command","success":false})"
        << "未知的命令类型: nosuchthing";
    // An empty name is looked up like any other and is unknown, because registration refuses empty
    // names.
    QTest::newRow("empty cmd_type") << R"({"cmd_type":""})"
        << R"({"cmd_type":"","error":"Unknown command","success":false})" << "未知的命令类型: ";
    // The reply's cmd_type comes from the handler, so it differs from the lower-cased name used
    // for dispatch and logging.
    QTest::newRow("dispatch by lower-cased name") << R"({"cmd_type":"GetDevicesList"})"
        << R"({"cmd_type":"getDevicesList","currentIndex":1,"devices":["Scanner A","Scanner B"]})"
        << "成功处理命令: getdeviceslist";
}

void ServerTest::errorReplies()
{
    QFETCH(QString, message);
    QFETCH(QString, reply);
    QFETCH(QString, logLine);

    Service service;
    QVERIFY(service.start());
    TestClient client;
    QVERIFY(client.open(service.port()));

    QCOMPARE(client.request(message), reply);
    // The expected length is the QString size, counted in UTF-16 units. "你好" therefore logs as 2,
    // not as its 6 UTF-8 bytes.
    const QString arrived = QStringLiteral("收到来自 127.0.0.1:%1 的消息，长度: %2")
                                .arg(client.socket.localPort()).arg(message.size());
    const int at = service.log.indexOf(arrived);
    QVERIFY2(at >= 0, qPrintable(service.log.join('\n')));
    // The outcome line must directly follow the arrival line, so a stray line logged between the
    // two fails the test.
    QCOMPARE(service.log.value(at + 1), logLine);

    // The connection stays open and later messages are served as usual.
    QCOMPARE(client.request(R"({"cmd_type":"focus"})"), QString(R"({"cmd_type":"focus","success":true})"));
    // Exactly two replies: an error path answers once and sends nothing more.
    QCOMPARE(client.received.size(), 2);
}

void ServerTest::handlerException()
{
    Service service;
    // Registered as "Boom" and requested as "BOOM". The reply shows the lower-cased "boom", so
    // both sides of the lookup use lower case.
    service.manager->registerHandler("Boom", QSharedPointer<WebSocketProtocolHandler>(new ThrowingHandler));
    QVERIFY(service.start());
    TestClient client;
    QVERIFY(client.open(service.port()));

    QCOMPARE(client.request(R"({"cmd_type":"BOOM"})"),
             QString(R"({"cmd_type":"boom","error":"Processing error: boom","success":false})"));
    // The exception's text appears in both the reply and the log, and no success line is logged
    // for the failed command.
    QVERIFY(service.log.contains("处理命令时发生异常: boom, 错误: boom"));
    QVERIFY(!service.log.contains("成功处理命令: boom"));
    // A later command on the same connection is still served after the exception.
    QCOMPARE(client.request(R"({"cmd_type":"hidden"})"), QString(R"({"cmd_type":"hidden","success":true})"));
}

void ServerTest::registration()
{
    // No default registrations, so only the names registered below can be served.
    Service service(false);
    const QString refused = "注册处理器失败：命令类型为空或处理器为空";
    service.manager->registerHandler("", service.scan);
    service.manager->registerHandler("focus", QSharedPointer<WebSocketProtocolHandler>());
    // An empty name and a null handler are each refused with the same log line, and neither is
    // registered.
    QCOMPARE(service.log, (QStringList{refused, refused}));

    service.manager->registerHandler("FOCUS", service.scan);
    // The log keeps the name as given, but lookup below matches "Focus", so the name is stored
    // lower-cased.
    QCOMPARE(service.log.last(), QString("注册命令处理器: FOCUS"));
    service.manager->registerHandler("dup", QSharedPointer<WebSocketProtocolHandler>(new TagHandler("first")));
    // A second registration under the same name replaces the first, as the "second" reply below
    // shows.
    service.manager->registerHandler("dup", QSharedPointer<WebSocketProtocolHandler>(new TagHandler("second")));

    QVERIFY(service.start());
    TestClient client;
    QVERIFY(client.open(service.port()));
    QCOMPARE(client.request(R"({"cmd_type":""})"),
             QString(R"({"cmd_type":"","error":"Unknown command","success":false})"));
    QCOMPARE(client.request(R"({"cmd_type":"Focus"})"), QString(R"({"cmd_type":"focus","success":true})"));
    // The reply comes from the later TagHandler, the one registered second.
    QCOMPARE(client.request(R"({"cmd_type":"DUP"})"), QString(R"({"cmd_type":"second"})"));
    // Only the names registered are served.
    QCOMPARE(client.request(R"({"cmd_type":"hidden"})"),
             QString(R"({"cmd_type":"hidden","error":"Unknown command","success":false})"));
}

void ServerTest::startServerPorts()
{
    // Holds a port on every interface, so the service's attempt to listen there fails.
    QTcpServer blocker;
    QVERIFY(blocker.listen(QHostAddress::Any, 0));
    const int busy = blocker.serverPort();

    {
        Service service(false);
        // An empty port list fails with only the all-ports-failed line.
        QVERIFY(!service.manager->startServer({}));
        QCOMPARE(service.log, QStringList{"所有WebSocket服务端口都无法启动"});
    }
    {
        Service service(false);
        QVERIFY(!service.manager->startServer({busy}));
        const QStringList lines = service.log;
        QCOMPARE(lines.size(), 2);
        // The failure line names the port and must carry a reason after the colon, so the length
        // check rejects an empty reason.
        QVERIFY2(lines[0].startsWith(QStringLiteral("监听服务端口失败 %1: ").arg(busy))
                     && lines[0].size() > QStringLiteral("监听服务端口失败 %1: ").arg(busy).size(),
                 qPrintable(lines[0]));
        QCOMPARE(lines[1], QString("所有WebSocket服务端口都无法启动"));
    }
    {
        // A busy port does not keep the ports after it from opening.
        Service service;
        int open = 0;
        bool started = false;
        // The same port race as Service::start, retried. A try counts only if exactly the failure
        // line and the success line for `open` were logged.
        for (int attempt = 0; attempt < 20 && !started; ++attempt) {
            service.log.clear();
            open = freePort();
            started = service.manager->startServer({busy, open})
                      && service.log.size() == 2
                      && service.log[1] == QStringLiteral("WebSocket服务器在端口 %1 上启动成功").arg(open);
            if (!started)
                service.manager->stopServer();
        }
        QVERIFY2(started, qPrintable(service.log.join('\n')));
        // The busy port, listed first, failed first, and the next port still opened.
        QVERIFY(service.log[0].startsWith(QStringLiteral("监听服务端口失败 %1: ").arg(busy)));
        TestClient client;
        QVERIFY(client.open(quint16(open)));
        QCOMPARE(client.request(R"({"cmd_type":"focus"})"), QString(R"({"cmd_type":"focus","success":true})"));
    }
}

void ServerTest::addressText_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QString>("text");

    // IPv4-mapped addresses are shown as plain IPv4. IPv6 is joined to the port without brackets,
    // and a numeric scope id is kept.
    QTest::newRow("mapped IPv4") << "::ffff:10.1.2.3" << "10.1.2.3:4711";
    QTest::newRow("plain IPv4") << "192.168.0.9" << "192.168.0.9:4711";
    QTest::newRow("IPv6 loopback") << "::1" << "::1:4711";
    QTest::newRow("numeric scope id") << "fe80::1%2" << "fe80::1%2:4711";
}

void ServerTest::addressText()
{
    QFETCH(QString, peer);
    QFETCH(QString, text);
    // addressText is static, so no server or socket is needed.
    QCOMPARE(WebSocketServerManager::addressText(QHostAddress(peer), 4711), text);
}

void ServerTest::clientAddressAndBinaryFrames()
{
    Service service;
    QVERIFY(service.start());
    // The spies are created after start and before the client connects, so they record only this
    // client.
    QSignalSpy connected(service.manager.get(), &WebSocketServerManager::clientConnected);
    QSignalSpy disconnected(service.manager.get(), &WebSocketServerManager::clientDisconnected);

    TestClient client;
    QVERIFY(client.open(service.port()));
    const QString address = QStringLiteral("127.0.0.1:%1").arg(client.socket.localPort());
    QVERIFY(service.waitForLog(connectedLine(client)));
    QCOMPARE(connected.size(), 1);
    QCOMPARE(connected[0][0].toString(), address);

    // Binary frames are dropped unanswered; the text after them is served.
    client.socket.sendBinaryMessage(R"({"cmd_type":"focus"})");
    QCOMPARE(client.request(R"({"cmd_type":"hidden"})"), QString(R"({"cmd_type":"hidden","success":true})"));
    // Gives a late reply to the binary frame time to arrive before the count is checked.
    QTest::qWait(100);
    QCOMPARE(client.received.size(), 1);

    client.socket.close();
    // The disconnect line and signal carry the same address text as the connect.
    QVERIFY(service.waitForLog("WebSocket客户端断开连接: " + address));
    QCOMPARE(disconnected.size(), 1);
    QCOMPARE(disconnected[0][0].toString(), address);
}

void ServerTest::broadcast()
{
    Service service;
    QVERIFY(service.start());
    int logged = service.log.size();
    // With no clients connected, a broadcast sends nothing and logs nothing.
    service.manager->broadcastMessage({{"event", "x"}});
    QCOMPARE(service.log.size(), logged);

    TestClient clients[3];
    for (TestClient& client : clients)
        QVERIFY(client.open(service.port()));
    // Waits for the last client's connect line before broadcasting, so the broadcast reaches all
    // three clients.
    QVERIFY(service.waitForLog(connectedLine(clients[2])));

    service.manager->broadcastMessage({{"b", 1}, {"a", "文"}});
    QCOMPARE(service.log.last(), QString("广播消息给 3 个客户端"));
    for (TestClient& client : clients) {
        QTRY_COMPARE_WITH_TIMEOUT(client.received.size(), 1, 5000);
        // The compact serialization sorts keys, so "a" comes before "b", and keeps the non-ASCII
        // text as is.
        QCOMPARE(client.received[0], QString(R"({"a":"文","b":1})"));
    }

    logged = service.log.size();
    // An empty object is neither sent nor logged.
    service.manager->broadcastMessage({});
    QTest::qWait(100);
    QCOMPARE(service.log.size(), logged);
    for (TestClient& client : clients)
        QCOMPARE(client.received.size(), 1);

    const QString gone = QStringLiteral("127.0.0.1:%1").arg(clients[0].socket.localPort());
    clients[0].socket.close();
    // Waits until the service has logged the close, so the next broadcast counts only the two
    // remaining clients.
    QVERIFY(service.waitForLog("WebSocket客户端断开连接: " + gone));
    service.manager->broadcastMessage({{"n", 2}});
    QCOMPARE(service.log.last(), QString("广播消息给 2 个客户端"));
    QTRY_COMPARE_WITH_TIMEOUT(clients[2].received.size(), 2, 5000);
}

// A scan waits inside its command while the event loop runs on; the page
// that asked goes away, deferred deletions run and a new page connects
// before the reply is ready. The reply is dropped, nothing crashes, and the
// new page gets nothing that was meant for the old one.
void ServerTest::replyToGoneClientIsDropped()
{
    Service service;
    QVERIFY(service.start());
    TestClient asker;
    TestClient newcomer;
    QVERIFY(asker.open(service.port()));
    const QString askerAddress = QStringLiteral("127.0.0.1:%1").arg(asker.socket.localPort());

    bool waited = false;
    // Runs inside startScan, before its reply. It closes the asker and waits in a local loop for
    // the service to log the disconnect.
    service.receiver.duringOperation = [&](const QString& op) {
        if (op != QLatin1String("startScan"))
            return;
        asker.socket.close();
        waited = waitInLocalLoop([&] {
            return service.log.contains("WebSocket客户端断开连接: " + askerAddress);
        });
        // Runs pending deleteLater deletions, so objects freed for the gone page are destroyed
        // before the newcomer connects.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        waited = waited && newcomer.open(service.port())
                 && waitInLocalLoop([&] { return service.log.contains(connectedLine(newcomer)); });
    };
    asker.socket.sendTextMessage(R"({"cmd_type":"startscan"})");
    // The scan still completes and is logged as successful after its asker is gone.
    QVERIFY(service.waitForLog("成功处理命令: startscan"));
    QVERIFY(waited);
    service.receiver.duringOperation = nullptr;

    QCOMPARE(asker.received.size(), 0);
    QCOMPARE(newcomer.request(R"({"cmd_type":"getimagecount"})"),
             QString(R"({"cmd_type":"getImageCount","currentSelected":1,"imageCount":5})"));
    // The newcomer got only its own reply and none of the scan's.
    QCOMPARE(newcomer.received.size(), 1);
}

// While a scan waits, the same page's next command is served and answered
// first; the scan's reply follows when the scan ends.
void ServerTest::laterReplyOvertakesWaitingCommand()
{
    Service service;
    QVERIFY(service.start());
    TestClient client;
    QVERIFY(client.open(service.port()));

    bool answeredDuringScan = false;
    // Inside the scan, the same page sends another command and waits in a nested loop until that
    // command's reply has arrived.
    service.receiver.duringOperation = [&](const QString& op) {
        if (op != QLatin1String("startScan"))
            return;
        client.socket.sendTextMessage(R"({"cmd_type":"getimagecount"})");
        answeredDuringScan = waitInLocalLoop([&] { return client.received.size() == 1; });
    };
    client.socket.sendTextMessage(R"({"cmd_type":"startscan"})");
    // Both replies must arrive within 10 s: first the count, then the scan's.
    QTRY_COMPARE_WITH_TIMEOUT(client.received.size(), 2, 10000);
    QVERIFY(answeredDuringScan);
    QCOMPARE(client.received[0],
             QString(R"({"cmd_type":"getImageCount","currentSelected":1,"imageCount":5})"));
    QCOMPARE(client.received[1],
             QString(R"({"cmd_type":"scanComplete","imageAfterCount":5,"imageBeforeCount":3,"imageCount":5})"));
}

void ServerTest::originChecks_data()
{
    QTest::addColumn<QStringList>("allowed");
    QTest::addColumn<QString>("origin");
    QTest::addColumn<bool>("accepted");

    // The built-in list is read from a manager with no parent, so the rows follow whatever that
    // list holds.
    const QStringList defaults = WebSocketServerManager(nullptr).allowedOrigins();
    // An empty origin means the client sends no Origin header, as programs do, and such a client
    // is always accepted.
    QTest::newRow("no Origin header") << defaults << "" << true;
    QTest::newRow("localhost with port") << defaults << "http://localhost:8080" << true;
    QTest::newRow("localhost https default port") << defaults << "https://localhost" << true;
    QTest::newRow("127.0.0.1") << defaults << "http://127.0.0.1:3000" << true;
    QTest::newRow("[::1]") << defaults << "https://[::1]:5173" << true;
    QTest::newRow("upper-case host") << defaults << "http://LOCALHOST:8080" << true;
    QTest::newRow("null refused by default") << defaults << "null" << false;
    QTest::newRow("foreign site") << defaults << "https://evil.example" << false;
    QTest::newRow("look-alike host") << defaults << "http://localhost.evil.example" << false;
    QTest::newRow("port look-alike") << defaults << "http://localhost:80.evil.example" << false;
    QTest::newRow("other scheme") << defaults << "ftp://localhost" << false;
    QTest::newRow("file page") << defaults << "file://" << false;

    // A custom list replaces the defaults. "*" accepts any origin; other entries must match
    // scheme, host and port exactly. An empty list refuses even localhost but still accepts a
    // client with no Origin header.
    QTest::newRow("star allows all") << QStringList{"*"} << "https://evil.example" << true;
    const QStringList intranet{"https://intranet.example:8443"};
    QTest::newRow("exact entry") << intranet << "https://intranet.example:8443" << true;
    QTest::newRow("exact entry, other port") << intranet << "https://intranet.example" << false;
    QTest::newRow("exact entry, other scheme") << intranet << "http://intranet.example:8443" << false;
    QTest::newRow("list replaces defaults") << intranet << "http://localhost:8080" << false;
    QTest::newRow("list still lets programs in") << intranet << "" << true;
    QTest::newRow("null entry") << QStringList{"null"} << "null" << true;
    QTest::newRow("empty list") << QStringList{} << "http://localhost" << false;
}

void ServerTest::originChecks()
{
    QFETCH(QStringList, allowed);
    QFETCH(QString, origin);
    QFETCH(bool, accepted);

    Service service;
    // Set before start, so the check applies from the first connection.
    service.manager->setAllowedOrigins(allowed);
    QVERIFY(service.start());

    TestClient client(origin);
    QCOMPARE(client.open(service.port()), accepted);
    const QString refusal = "拒绝WebSocket连接，来源不被允许: " + origin;
    if (accepted) {
        QVERIFY(service.waitForLog(connectedLine(client)));
        QCOMPARE(client.request(R"({"cmd_type":"focus"})"), QString(R"({"cmd_type":"focus","success":true})"));
        QVERIFY(!service.log.contains(refusal));
    } else {
        // A refused page is logged with its origin and never logged as connected.
        QVERIFY(service.waitForLog(refusal));
        QVERIFY(service.log.filter("新的WebSocket客户端连接").isEmpty());
        const int logged = service.log.size();
        // A refused page is not counted as a client. A broadcast then finds no one and logs
        // nothing.
        service.manager->broadcastMessage({{"event", "x"}});
        QVERIFY(service.log.mid(logged).filter("广播消息").isEmpty());
    }
}

void ServerTest::incomingSizeCap_data()
{
    QTest::addColumn<int>("frameSize");
    QTest::addColumn<int>("messageSize");
    QTest::addColumn<bool>("served");

    // The cap is 1 MiB on the whole message, whether it comes in several frames or one. frameSize
    // sets the client's outgoing frame size, and 2 MiB keeps the message in a single frame.
    const int mib = 1024 * 1024;
    QTest::newRow("1 MiB message in 256 KiB frames") << 256 * 1024 << mib << true;
    QTest::newRow("1 MiB message in one frame") << 2 * mib << mib << true;
    QTest::newRow("message over 1 MiB") << 256 * 1024 << mib + 1 << false;
    QTest::newRow("frame over 1 MiB") << 2 * mib << mib + 1 << false;
    QTest::newRow("8 MiB message") << 256 * 1024 << 8 * mib << false;
}

void ServerTest::incomingSizeCap()
{
    QFETCH(int, frameSize);
    QFETCH(int, messageSize);
    QFETCH(bool, served);

    Service service;
    QVERIFY(service.start());
    TestClient big;
    TestClient other;
    QVERIFY(big.open(service.port()));
    QVERIFY(other.open(service.port()));

    QString message = R"({"cmd_type":"focus","pad":""})";
    // The padding goes between the two quotes of "pad", so the JSON stays valid. The base text is
    // 29 characters, so a 1 MiB message gets 1048547 'x', all ASCII, which makes characters equal
    // UTF-8 bytes.
    message.insert(message.size() - 2, QString(messageSize - message.size(), QLatin1Char('x')));
    QCOMPARE(message.toUtf8().size(), messageSize);

    const QString bigAddress = QStringLiteral("127.0.0.1:%1").arg(big.socket.localPort());
    // Splits the message into frames of this size; at 2 MiB the message goes out as one frame.
    big.socket.setOutgoingFrameSize(quint64(frameSize));
    big.socket.sendTextMessage(message);
    if (served) {
        QTRY_COMPARE_WITH_TIMEOUT(big.received.size(), 1, 10000);
        QCOMPARE(big.received[0], QString(R"({"cmd_type":"focus","success":true})"));
    } else {
        QVERIFY(big.waitForDisconnect());
        // Far above the cap the server drops the connection while the client
        // is still writing, so the close frame may not reach it.
        if (messageSize <= 2 * 1024 * 1024)
            QCOMPARE(big.socket.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
        QCOMPARE(big.received.size(), 0);
        // The service logs the oversized page as disconnected, like any other page that leaves.
        QVERIFY(service.waitForLog("WebSocket客户端断开连接: " + bigAddress));
    }
    // The service and the other pages go on.
    QCOMPARE(other.request(R"({"cmd_type":"hidden"})"), QString(R"({"cmd_type":"hidden","success":true})"));
}

void ServerTest::shutdownClosesEveryClientOnce()
{
    Service service;
    // Two ports with clients on both, so the shutdown must close listeners and clients on each
    // port.
    QVERIFY(service.start(2));
    TestClient clients[3];
    QVERIFY(clients[0].open(quint16(service.ports[0])));
    QVERIFY(clients[1].open(quint16(service.ports[1])));
    QVERIFY(clients[2].open(quint16(service.ports[0])));
    QVERIFY(service.waitForLog(connectedLine(clients[2])));
    // A served command on the second port before shutdown shows that port's client is live.
    QCOMPARE(clients[1].request(R"({"cmd_type":"focus"})"), QString(R"({"cmd_type":"focus","success":true})"));

    const int logged = service.log.size();
    WebSocketServerManager* manager = service.manager.get();
    // Connected after `logged` is read, so the check runs while the manager is destroyed and fails
    // if shutdown wrote any log line.
    QObject::connect(manager, &QObject::destroyed, [&] { QCOMPARE(service.log.size(), logged); });
    // Destroying the manager is the shutdown. The clients must then see a close with the normal
    // code and the shutdown reason.
    service.manager.reset();

    for (TestClient& client : clients) {
        QVERIFY(client.waitForDisconnect());
        QCOMPARE(client.socket.closeCode(), QWebSocketProtocol::CloseCodeNormal);
        QCOMPARE(client.socket.closeReason(), QString("服务器关闭"));
    }
    // Waits so that any second close would be counted; each client must see exactly one
    // disconnect.
    QTest::qWait(100);
    for (TestClient& client : clients)
        QCOMPARE(client.disconnects, 1);

    // Both ports are free again.
    for (int port : service.ports) {
        QTcpServer probe;
        // Listening on the same ports on every interface succeeds only if the service released
        // them.
        QVERIFY(probe.listen(QHostAddress::Any, quint16(port)));
    }
}

void ServerTest::shutdownAwaitsCloseHandshake_data()
{
    // The delay after the service's close frame before the page answers it; -1 means the page
    // never answers.
    QTest::addColumn<int>("answerAfterMs"); // -1: never
    QTest::newRow("page answers late") << 300;
    QTest::newRow("page never answers") << -1;
}

// At shutdown the connection stays open after the close frame until the page
// has answered it, so that the page's answer does not meet a closed socket;
// a page that never answers holds the shutdown up for a bounded time only.
void ServerTest::shutdownAwaitsCloseHandshake()
{
    QFETCH(int, answerAfterMs);
    Service service;
    QVERIFY(service.start());
    RawPage page;
    QVERIFY(page.open(service.port()));
    QVERIFY(service.waitForLog(connectedLine(page.socket.localPort())));
    // A regular client answers the close frame at once, so it must not slow the shutdown down.
    TestClient prompt; // answers at once
    QVERIFY(prompt.open(service.port()));
    QVERIFY(service.waitForLog(connectedLine(prompt)));

    bool openWhenAnswering = false;
    // Answers the close after the row's delay, and first records whether the service still had the
    // connection open at that point.
    page.onCloseFrame = [&] {
        if (answerAfterMs < 0)
            return;
        QTimer::singleShot(answerAfterMs, &page.socket, [&] {
            openWhenAnswering = page.socket.state() == QAbstractSocket::ConnectedState && !page.ended;
            page.sendCloseFrame();
        });
    };
    // A shutdown that waited for the page without end meets the page's
    // going away instead: the test fails on the time rather than hangs.
    const qint64 bound = WebSocketServerManager::kCloseHandshakeTimeoutMs;
    // A safety net: if the shutdown waited longer than the bound, the page drops the connection
    // itself, so the test fails on the time instead of hanging.
    QTimer::singleShot(bound + 5000, &page.socket, [&] { page.socket.abort(); });
    QElapsedTimer stopping;
    stopping.start();
    // The reset blocks until the close handshakes end, so the elapsed time measures how long the
    // shutdown waited.
    service.manager.reset();
    const qint64 stopMs = stopping.elapsed();

    QVERIFY(page.waitForEnd());
    // The service's close frame carries the two status bytes followed by the UTF-8 reason text.
    QCOMPARE(page.closeFrame, QByteArray("\x03\xe8") + QStringLiteral("服务器关闭").toUtf8());
    QVERIFY(prompt.waitForDisconnect());
    QCOMPARE(prompt.socket.closeCode(), QWebSocketProtocol::CloseCodeNormal);
    if (answerAfterMs >= 0) {
        QVERIFY(openWhenAnswering);
        // A late answer is waited for: the shutdown took at least the answer delay and ended
        // before the bound.
        QVERIFY2(stopMs >= answerAfterMs && stopMs < bound, qPrintable(QString::number(stopMs)));
    } else {
        // With no answer, the shutdown waits the bound and then ends within 500 ms of it.
        QVERIFY2(stopMs >= bound && stopMs < bound + 500, qPrintable(QString::number(stopMs)));
    }
}

// Several pages send good and bad messages at once; every message is
// answered, each to its own sender, in the order that sender sent them.
void ServerTest::interleavedClients()
{
    Service service;
    // Replaced with 1000 images, img0 to img999, so every index sent below is valid.
    service.receiver.images.clear();
    for (int i = 0; i < 1000; ++i)
        service.receiver.images << QStringLiteral("img%1").arg(i);
    QVERIFY(service.start());

    constexpr int kClients = 5;
    TestClient clients[kClients];
    for (TestClient& client : clients)
        QVERIFY(client.open(service.port()));

    QStringList expected[kClients];
    for (int i = 0; i < 1000; ++i) {
        // Messages go round-robin to five clients, and the kind of message cycles with i % 6. The
        // two cycles have different lengths, so each client gets every kind.
        TestClient& client = clients[i % kClients];
        QString message;
        QString reply;
        switch (i % 6) {
        case 0:
        case 3:
            // Rows 0 and 3 alternate the name's case: i is even when i % 6 is 0 and odd when it is
            // 3. Both must dispatch.
            message = QStringLiteral(R"({"cmd_type":"%1","index":%2})")
                          .arg(i % 2 ? "GETIMAGEBYID" : "getImageById").arg(i);
            reply = QStringLiteral(R"({"cmd_type":"getImageById","imageBase64":"img%1","imageCount":1000,"imageIndex":%1})").arg(i);
            break;
        case 1:
            message = QStringLiteral("{broken %1").arg(i);
            reply = invalidJsonReply(message);
            break;
        case 2:
            message = QStringLiteral(R"({"cmd_type":"bogus%1"})").arg(i);
            reply = QStringLiteral(R"({"cmd_type":"bogus%1","error":"Unknown command","success":false})").arg(i);
            break;
        case 4:
            message = QStringLiteral("[%1]").arg(i);
            reply = R"({"error":"Message must be a JSON object","success":false})";
            break;
        case 5:
            message = QStringLiteral(R"({"cmd_type":%1})").arg(i);
            reply = R"({"error":"Missing cmd_type field","success":false})";
            // The binary copy is sent first and must be ignored. The text copy has a numeric
            // cmd_type and gets the missing-field reply.
            client.socket.sendBinaryMessage(message.toUtf8());
            break;
        }
        client.socket.sendTextMessage(message);
        // Replies are expected per client in that client's send order.
        expected[i % kClients] << reply;
    }

    for (int c = 0; c < kClients; ++c)
        QTRY_COMPARE_WITH_TIMEOUT(clients[c].received.size(), expected[c].size(), 30000);
    // Waits once every count is met, so an extra late reply shows up in the exact comparison.
    QTest::qWait(100);
    for (int c = 0; c < kClients; ++c)
        QCOMPARE(clients[c].received, expected[c]);
}

// Another host on the network is played by a second address of this host in
// a private network namespace: it reaches the service only when the service
// listens on every interface.
void ServerTest::listenAddress()
{
    // Runs this test in a private network where PrivateNetwork::kOtherHost is a second address of
    // this host.
    QV_RUN_IN_PRIVATE_NETWORK();
    const QString focusReply = R"({"cmd_type":"focus","success":true})";
    {
        Service service;
        // The default listens on loopback only.
        QCOMPARE(service.manager->listenAddress(), WebSocketServerManager::ListenAddress::Loopback);
        QVERIFY(service.start());
        // Both loopback families are served without any IPv6 line in the log.
        QVERIFY2(service.log.filter("IPv6").isEmpty(), qPrintable(service.log.join('\n')));
        TestClient ipv4;
        QVERIFY(ipv4.open(service.port()));
        QCOMPARE(ipv4.request(R"({"cmd_type":"focus"})"), focusReply);
        TestClient ipv6;
        QVERIFY(ipv6.open(service.port(), QStringLiteral("[::1]")));
        QCOMPARE(ipv6.request(R"({"cmd_type":"focus"})"), focusReply);
        TestClient other;
        // A connection from the other address is refused under loopback listening, and no warning
        // is logged.
        QVERIFY(!other.open(service.port(), PrivateNetwork::kOtherHost));
        QVERIFY(service.log.filter("警告").isEmpty());
    }
    {
        Service service;
        service.manager->setListenAddress(WebSocketServerManager::ListenAddress::AnyInterface);
        QVERIFY(service.start());
        // Listening on every interface logs exactly one warning line.
        QCOMPARE(service.log.filter("警告").size(), 1);
        TestClient other;
        QVERIFY(other.open(service.port(), PrivateNetwork::kOtherHost));
        QCOMPARE(other.request(R"({"cmd_type":"focus"})"), focusReply);
        // The connect line shows the other host's address, not loopback.
        QVERIFY(service.log.contains(QStringLiteral("新的WebSocket客户端连接: %1:%2")
                                         .arg(PrivateNetwork::kOtherHost)
                                         .arg(other.socket.localPort())));
    }
}

// Every waiting command is a level of the stack. Past the bound, commands wait
// their turn: none is lost, and each page's commands start in the order sent.
void ServerTest::waitingCommandsAreBounded()
{
    Service service;
    QVERIFY(service.start());
    TestClient clients[2];
    for (TestClient& client : clients)
        QVERIFY(client.open(service.port()));

    // The waits end a moment after the bound is first reached; until then
    // every command that could start has started.
    int waiting = 0;
    // `peak` records the most downloads ever waiting at the same time, and must equal the bound.
    int peak = 0;
    bool release = false;
    service.receiver.duringOperation = [&](const QString& op) {
        if (op != QLatin1String("loadImageFromUrl"))
            return;
        peak = qMax(peak, ++waiting);
        if (waiting == InputLimits::kMaxRunningCommands)
            QTimer::singleShot(300, &service.receiver, [&] { release = true; });
        waitInLocalLoop([&] { return release; });
        --waiting;
    };

    constexpr int kPerClient = 100;
    // 200 downloads, alternating between the two pages, far more than the bound.
    for (int i = 0; i < kPerClient; ++i) {
        for (int c = 0; c < 2; ++c)
            clients[c].socket.sendTextMessage(
                compact({{"cmd_type", "loadimagefromurl"},
                         {"url", QStringLiteral("http://h/%1/%2.pdf").arg(c).arg(i)}}));
    }
    for (TestClient& client : clients)
        QTRY_COMPARE_WITH_TIMEOUT(client.received.size(), kPerClient, 20000);
    // If release is false, the bound was never reached.
    QVERIFY(release);
    QCOMPARE(peak, InputLimits::kMaxRunningCommands);
    // Reaching the bound is logged once, although queued commands later bring the count up to it
    // again.
    QCOMPARE(service.log.filter("同时等待的命令已达上限 32").size(), 1);
    for (TestClient& client : clients) {
        for (const QString& reply : client.received)
            QVERIFY2(reply.startsWith(R"({"cmd_type":"loadImageFromUrl")"), qPrintable(reply));
    }
    for (int c = 0; c < 2; ++c) {
        // The receiver's trace records each download start with its URL. Each page's hundred
        // starts must appear in that page's send order.
        const QStringList starts =
            service.receiver.trace.filter(QStringLiteral("log 从URL加载图像: http://h/%1/").arg(c));
        QCOMPARE(starts.size(), kPerClient);
        for (int i = 0; i < kPerClient; ++i)
            QCOMPARE(starts[i], QStringLiteral("log 从URL加载图像: http://h/%1/%2.pdf").arg(c).arg(i));
    }
    service.receiver.duringOperation = nullptr;
}

// While every level is taken by a download that hangs, a command that
// cannot wait is still answered at once, for the page that holds the
// downloads and for another page while that page's further download waits
// its turn.
void ServerTest::quickCommandsDoNotWaitBehindWaitingOnes()
{
    HeldPages pages;
    QVERIFY(pages.open());
    // The count expected while every level is held, as computed by countWhileHeld.
    const QString count = countWhileHeld();

    QString otherReply;
    QString holderReply;
    QVERIFY(holdAtBound(pages.service, pages.holder, [&] {
        // Answered at once, although the holder's own downloads hold every level.
        holderReply = pages.holder.request(R"({"cmd_type":"getimagecount"})");
        // This download has no free level, so it must queue and not block the request on the other
        // page.
        pages.holder.socket.sendTextMessage(loadCommand(QStringLiteral("http://h/later.pdf")));
        otherReply = pages.other.request(R"({"cmd_type":"getimagecount"})");
    }));
    QCOMPARE(otherReply, count);
    QCOMPARE(holderReply, count);
    // The bound's downloads, the count reply, and the later download, which must be answered last.
    QTRY_COMPARE_WITH_TIMEOUT(pages.holder.received.size(), InputLimits::kMaxRunningCommands + 2, 5000);
    QVERIFY(pages.holder.received.last().startsWith(R"({"cmd_type":"loadImageFromUrl")"));
    QCOMPARE(pages.service.log.filter("同时等待的命令已达上限 32").size(), 1);
}

// Another page's upload waits for a level behind the held downloads; the
// deletion that page sends next must not start before it, or the upload
// would send the image that follows the deleted one.
void ServerTest::pageCommandsStartInOrderSent()
{
    HeldPages pages;
    QVERIFY(pages.open());

    // An upload is a waiting command, so with every level held it joins the queue.
    const QString upload = compact({{"cmd_type", "uploadjpgimagebyindex"}, {"index", 0}, {"url", "http://h/up"}});
    bool overtaken = true;
    QVERIFY(holdAtBound(pages.service, pages.holder, [&] {
        pages.other.socket.sendTextMessage(upload);
        pages.other.socket.sendTextMessage(R"({"cmd_type":"deleteimagebyindex","index":0})");
        // Both stay queued until a level is free.
        overtaken = QTest::qWaitFor([&] { return !pages.other.received.isEmpty(); }, 300);
    }));
    QVERIFY2(!overtaken, qPrintable(pages.other.received.join('\n')));
    QTRY_COMPARE_WITH_TIMEOUT(pages.other.received.size(), 2, 5000);
    // The upload read the list before the deletion changed it.
    const int held = 3 + InputLimits::kMaxRunningCommands;
    const QStringList replies{
        compact({{"cmd_type", "uploadJpgImageByIndex"}, {"imageCount", held}, {"imageIndex", 0},
                 {"uploadResult", "ok:http://h/up"}}),
        compact({{"cmd_type", "deleteImageByIndex"}, {"imageCount", held - 1}, {"imageIndex", 0}})};
    QCOMPARE(pages.other.received, replies);
    const QStringList ops =
        pages.service.receiver.trace.filter(QRegularExpression("^op (uploadJpgByIndex|deleteImageByIndex) "));
    QCOMPARE(ops.size(), 2);
    QVERIFY2(ops[0].startsWith("op uploadJpgByIndex "), qPrintable(ops.join('\n')));
}

// A page that holds every level and has more downloads queued does not keep
// another page's queued downloads waiting until all of its own have run: as
// levels free up, the two pages' downloads start in turn.
void ServerTest::pagesTakeTurns()
{
    HeldPages pages;
    QVERIFY(pages.open());

    // Counts arrival log lines, so the test knows the service has read and queued each message.
    const auto received = [&] { return pages.service.log.filter("收到来自").size(); };
    bool queued = false;
    QVERIFY(holdAtBound(pages.service, pages.holder, [&] {
        // The holder's are queued first.
        const int before = received();
        for (int i = 0; i < 3; ++i)
            pages.holder.socket.sendTextMessage(loadCommand(QStringLiteral("http://h/holder/%1.pdf").arg(i)));
        // The holder's three are confirmed read before the other page sends, so the queue order is
        // known.
        queued = QTest::qWaitFor([&] { return received() == before + 3; }, 5000);
        for (int i = 0; i < 2; ++i)
            pages.other.socket.sendTextMessage(loadCommand(QStringLiteral("http://h/other/%1.pdf").arg(i)));
        queued = queued && QTest::qWaitFor([&] { return received() == before + 5; }, 5000);
    }));
    QVERIFY(queued);
    QTRY_COMPARE_WITH_TIMEOUT(pages.holder.received.size(), InputLimits::kMaxRunningCommands + 3, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(pages.other.received.size(), 2, 5000);
    const QStringList starts =
        pages.service.receiver.trace.filter(QRegularExpression("^log 从URL加载图像: http://h/(holder|other)/"));
    const QString start = QStringLiteral("log 从URL加载图像: http://h/%1.pdf");
    // As levels free up, the starts alternate between the pages and do not run all of the holder's
    // first.
    QCOMPARE(starts, (QStringList{start.arg("holder/0"), start.arg("other/0"), start.arg("holder/1"),
                                  start.arg("other/1"), start.arg("holder/2")}));
}

void ServerTest::queueBounds_data()
{
    QTest::addColumn<int>("commands");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<int>("clientCommands");
    QTest::addColumn<int>("clientBytes");
    QTest::addColumn<int>("messageBytes");
    // The four limits go in the order that setQueueLimits takes them: commands in all, bytes in
    // all, commands per page, bytes per page.
    QTest::addColumn<int>("sentByEach"); // by each of two flooding pages
    QTest::addColumn<int>("refusedFirst");
    QTest::addColumn<int>("refusedSecond");

    // Worked rows. With 3 per page and 5 sent, 2 are refused on each page. With 1000 bytes per
    // page and 400-byte messages, two fit (800), the third would make 1200, so 3 are refused. With
    // 4 in all and 3 sent by each page, the second page fits one and 2 are refused. With 1000
    // bytes in all, the first page's 800 fit and both of the second page's are refused.
    QTest::newRow("commands of one page") << 100 << (1 << 20) << 3 << (1 << 20) << 100 << 5 << 2 << 2;
    QTest::newRow("bytes of one page") << 100 << (1 << 20) << 100 << 1000 << 400 << 5 << 3 << 3;
    QTest::newRow("commands in all") << 4 << (1 << 20) << 3 << (1 << 20) << 100 << 3 << 0 << 2;
    QTest::newRow("bytes in all") << 100 << 1000 << 100 << 800 << 400 << 2 << 0 << 2;
}

// Commands past a bound are refused at once with an error reply, each page
// that meets a bound is logged once, and another page's quick command is
// served meanwhile, even with the queue full. Accepted commands all run later.
void ServerTest::queueBounds()
{
    QFETCH(int, commands);
    QFETCH(int, bytes);
    QFETCH(int, clientCommands);
    QFETCH(int, clientBytes);
    QFETCH(int, messageBytes);
    QFETCH(int, sentByEach);
    QFETCH(int, refusedFirst);
    QFETCH(int, refusedSecond);

    Service service;
    QVERIFY(service.start());
    TestClient holder;
    TestClient floods[2];
    TestClient other;
    for (TestClient* client : {&holder, &floods[0], &floods[1], &other})
        QVERIFY(client->open(service.port()));

    // The refusal echoes the lower-cased name, not the handler's camel case.
    const QString refusal = R"({"cmd_type":"loadimagefromurl","error":"Too many commands waiting","success":false})";
    const int refused[2] = {refusedFirst, refusedSecond};
    bool refusalsArrived = true;
    QString otherReply;
    QVERIFY(holdAtBound(service, holder, [&] {
        // Set once the holder's commands have all started.
        service.manager->setQueueLimits({commands, bytes, clientCommands, clientBytes});
        for (int f = 0; f < 2; ++f) {
            for (int i = 0; i < sentByEach; ++i)
                floods[f].socket.sendTextMessage(loadCommandOfSize(messageBytes));
            // The flood pages run one after the other, so the second page meets whatever the first
            // left in the queue.
            refusalsArrived = refusalsArrived
                && QTest::qWaitFor([&] { return floods[f].received.size() >= refused[f]; }, 5000);
        }
        // Waits so a refusal beyond the expected count would show. Accepted commands cannot reply
        // yet, because every level is still held.
        QTest::qWait(100);
        for (int f = 0; f < 2; ++f)
            refusalsArrived = refusalsArrived && floods[f].received.size() == refused[f]
                && floods[f].received.count(refusal) == refused[f];
        // Another page's quick command is served even while the queue is full.
        otherReply = other.request(R"({"cmd_type":"getimagecount"})");
    }));
    QVERIFY(refusalsArrived);
    QCOMPARE(otherReply, countWhileHeld());
    for (int f = 0; f < 2; ++f) {
        const QString line = QStringLiteral("等待执行的命令过多，拒绝来自 127.0.0.1:%1 的命令")
                                 .arg(floods[f].socket.localPort());
        // A page that meets a bound is logged once, however many of its commands are refused.
        QCOMPARE(service.log.count(line), refused[f] > 0 ? 1 : 0);
        QTRY_COMPARE_WITH_TIMEOUT(floods[f].received.size(), sentByEach, 5000);
        // After release, every accepted download is answered as a normal download.
        QCOMPARE(floods[f].received.filter("loadImageFromUrl").size(), sentByEach - refused[f]);
    }
}

void ServerTest::commandAndCloseInOneWrite_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("images"); // the receiver's list afterwards
    QTest::newRow("delete") << QString(R"({"cmd_type":"deleteimagebyindex","index":0})")
                            << QStringList{"img1", "img2"};
    // Rotating index 1 by 90 gives "img1r90" in the fake's list; a download adds "doc".
    QTest::newRow("rotate") << QString(R"({"cmd_type":"rotateimage","index":1,"angle":90})")
                            << QStringList{"img0", "img1r90", "img2"};
    QTest::newRow("download, which waits") << loadCommand(QStringLiteral("http://h/a.pdf"))
                                           << QStringList{"img0", "img1", "img2", "doc"};
}

// A page's last command and its close frame arrive together: the service
// reads both before the command's turn, and the command runs all the same.
// Its reply goes nowhere.
void ServerTest::commandAndCloseInOneWrite()
{
    QFETCH(QString, command);
    QFETCH(QStringList, images);
    Service service;
    QVERIFY(service.start());
    RawPage page;
    QVERIFY(page.open(service.port()));
    const QString disconnected =
        QStringLiteral("WebSocket客户端断开连接: 127.0.0.1:%1").arg(page.socket.localPort());

    // The close frame comes right behind the command, so the service sees the page close before
    // the command's turn.
    page.sendTextAndClose(command.toUtf8());
    QVERIFY(page.waitForEnd());
    QVERIFY(service.waitForLog(disconnected));
    // The list changing shows the command ran after its page was gone.
    QTRY_COMPARE_WITH_TIMEOUT(service.receiver.images, images, 5000);
    // The success line carries the name as sent, read here from the command itself.
    const QString name = QJsonDocument::fromJson(command.toUtf8()).object().value("cmd_type").toString();
    QVERIFY(service.waitForLog(QStringLiteral("成功处理命令: ") + name));
    // No text frame reached the page; the reply went nowhere.
    QCOMPARE(page.textFrames, 0);
}

// A page that leaves with downloads queued behind the held levels: they
// still run in their turns, and count against the queue's bounds until
// then. Their replies go nowhere, not even to a page that connects after
// the gone page's socket was destroyed.
void ServerTest::goneClientsQueuedCommandsStillRun()
{
    HeldPages pages;
    QVERIFY(pages.open());
    const QString address = QStringLiteral("127.0.0.1:%1").arg(pages.other.socket.localPort());
    TestClient newcomer;

    const auto received = [&] { return pages.service.log.filter("收到来自").size(); };
    bool left = false;
    QString newcomersReply;
    QVERIFY(holdAtBound(pages.service, pages.holder, [&] {
        // Room for the gone page's three waiting commands and no more.
        pages.service.manager->setQueueLimits({3, 1 << 20, 100, 1 << 20});
        const int before = received();
        for (int i = 0; i < 3; ++i)
            pages.other.socket.sendTextMessage(loadCommand(QStringLiteral("http://h/gone/%1.pdf").arg(i)));
        // Waits until the service has read all three before the page closes.
        left = QTest::qWaitFor([&] { return received() == before + 3; }, 5000);
        pages.other.socket.close();
        left = left && pages.service.waitForLog("WebSocket客户端断开连接: " + address);
        // Destroys objects freed with deleteLater for the gone page before the newcomer connects.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        left = left && newcomer.open(pages.service.port());
        // Refused, because the gone page's queued downloads still count against the three-command
        // bound.
        newcomersReply = newcomer.request(loadCommand(QStringLiteral("http://h/new.pdf")));
    }));
    QVERIFY(left);
    QCOMPARE(newcomersReply,
             QString(R"({"cmd_type":"loadimagefromurl","error":"Too many commands waiting","success":false})"));
    QTRY_COMPARE_WITH_TIMEOUT(pages.service.receiver.trace.filter("log 从URL加载图像: http://h/gone/").size(), 3,
                              5000);
    // The receiver's three, one per held download, and one per gone page's download, all added
    // after release.
    QCOMPARE(newcomer.request(R"({"cmd_type":"getimagecount"})"),
             QStringLiteral(R"({"cmd_type":"getImageCount","currentSelected":1,"imageCount":%1})")
                 .arg(3 + InputLimits::kMaxRunningCommands + 3));
    // The newcomer got only the refusal and the count, nothing meant for the gone page.
    QCOMPARE(newcomer.received.size(), 2);
    QCOMPARE(pages.other.received.size(), 0);
}

void ServerTest::queueSharesEmptyAsCommandsStart_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("replyStart");
    QTest::newRow("quick") << QString(R"({"cmd_type":"getimagecount"})") << R"({"cmd_type":"getImageCount")";
    QTest::newRow("waiting") << loadCommand(QStringLiteral("http://h/a.jpg")) << R"({"cmd_type":"loadImageFromUrl")";
}

// A page that sends more commands one after another than its queue may hold
// at once gets every one answered: each leaves the queue's counts as it
// starts. The bounds in all and the byte bounds are set low, so that
// commands or bytes left counted there show too.
void ServerTest::queueSharesEmptyAsCommandsStart()
{
    QFETCH(QString, command);
    QFETCH(QString, replyStart);
    Service service;
    WebSocketServerManager::QueueLimits limits;
    limits.commands = 10;
    // 10 commands in all, and byte bounds of ten commands' worth. If a started command stayed
    // counted, these bounds would refuse a command before all `count` ran.
    limits.bytes = limits.clientBytes = 10 * command.toUtf8().size();
    service.manager->setQueueLimits(limits);
    QVERIFY(service.start());
    TestClient page;
    QVERIFY(page.open(service.port()));

    // Each command is sent once the previous one is answered.
    const int count = InputLimits::kMaxQueuedCommandsPerClient + 1;
    // Each reply triggers the next send, so only one command is ever waiting. Sending stops once
    // `count` replies are in.
    QObject::connect(&page.socket, &QWebSocket::textMessageReceived, &page, [&] {
        if (page.received.size() < count)
            page.socket.sendTextMessage(command);
    });
    page.socket.sendTextMessage(command);
    QVERIFY(waitInLocalLoop([&] { return page.received.size() >= count; }));
    QCOMPARE(page.received.filter(replyStart).size(), count);
    // No refusal line appears, so no bound was met.
    QVERIFY(service.log.filter("等待执行的命令过多").isEmpty());
}

void ServerTest::pageTextInLogLinesIsCut_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("line");

    const QString longName(100000, QLatin1Char('a'));
    // Text is cut to 500 characters with an ellipsis, U+2026, appended.
    const QString cut = QString(500, QLatin1Char('a')) + QChar(0x2026);
    QTest::newRow("unknown command") << compact({{"cmd_type", longName}})
                                     << QStringLiteral("未知的命令类型: ") + cut;
    QTest::newRow("url") << loadCommand(longName)
                         << QStringLiteral("log 从URL加载图像: ") + cut;
    // The four UTF-8 bytes give a character outside the BMP, which QString holds as a surrogate
    // pair at positions 499 and 500. A cut at 500 would split the pair, so the expected line keeps
    // 499 'a' before the ellipsis.
    QTest::newRow("surrogate pair at the cut")
        << compact({{"cmd_type", QString(499, QLatin1Char('a')) + QString::fromUtf8("\xF0\x9F\x98\x80") + longName}})
        << QStringLiteral("未知的命令类型: ") + QString(499, QLatin1Char('a')) + QChar(0x2026);
    // Text under the limit is logged whole, with no ellipsis.
    QTest::newRow("short text whole") << loadCommand(QStringLiteral("http://h/a.pdf"))
                                      << QStringLiteral("log 从URL加载图像: http://h/a.pdf");
}

// A page's text quoted in a log line is cut, so a line stays small whatever
// the page sends.
void ServerTest::pageTextInLogLinesIsCut()
{
    QFETCH(QString, message);
    QFETCH(QString, line);
    Service service;
    QVERIFY(service.start());
    TestClient client;
    QVERIFY(client.open(service.port()));
    // Any reply proves the command was read. The line to check may be in either the service log or
    // the receiver's trace.
    QVERIFY(!client.request(message).isEmpty());
    const QStringList lines = service.log + service.receiver.trace;
    // On failure, prints only the first 40 characters of the expected line, since it can run to
    // hundreds of characters.
    QVERIFY2(lines.contains(line), qPrintable(line.left(40)));
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(ServerTest)
#include "tst_server.moc"
