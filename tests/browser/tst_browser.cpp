// A real browser as the page: headless Chromium loads pages from a loopback
// web server, drives the service over WebSocket and leaves what it saw in
// its DOM, which the test reads through Chromium's DevTools port. (--dump-dom
// does not wait for WebSocket traffic: its virtual clock runs ahead.)

#include "tests/pageroad/AppHarness.h"

#include "documents/ThumbnailListWidget.h"

#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>

#include <functional>
#include <memory>

namespace {

const QString kPagesDir = QStringLiteral(QV_SOURCE_DIR "/tests/browser/pages");

// Python's http.server on a free port of `address`, serving the pages.
class PageServer
{
public:
    ~PageServer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // The port, or 0 when the server did not come up.
    quint16 start(const QString& address)
    {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("python3"),
                        {QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"),
                         QStringLiteral("0"), QStringLiteral("--bind"), address,
                         QStringLiteral("--directory"), kPagesDir});
        const QRegularExpression serving(QStringLiteral("Serving HTTP on \\S+ port (\\d+)"));
        QByteArray output;
        quint16 port = 0;
        (void)QTest::qWaitFor([&] {
            output += m_process.readAll();
            const QRegularExpressionMatch match = serving.match(QString::fromUtf8(output));
            if (match.hasMatch())
                port = quint16(match.captured(1).toUInt());
            return port != 0 || m_process.state() == QProcess::NotRunning;
        }, 20000);
        if (port == 0)
            qWarning().noquote() << "http.server on" << address << "did not start:" << output;
        return port;
    }

private:
    QProcess m_process;
};

// Chromium's DevTools protocol over its WebSocket: one call at a time.
class DevTools
{
public:
    DevTools()
    {
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, &m_socket, [this](const QString& text) {
            const QJsonObject message = parseJson(text);
            if (message.contains(QStringLiteral("id")))
                m_replies.insert(message.value(QStringLiteral("id")).toInt(), message);
        });
    }

    bool open(const QString& url)
    {
        m_socket.open(QUrl(url));
        return QTest::qWaitFor([this] { return m_socket.state() == QAbstractSocket::ConnectedState; }, 10000);
    }

    // The call's result; empty after an error or 10 s without a reply.
    QJsonObject call(const QString& method, const QJsonObject& params, const QString& session = QString())
    {
        const int id = ++m_lastId;
        QJsonObject request{{QStringLiteral("id"), id}, {QStringLiteral("method"), method},
                            {QStringLiteral("params"), params}};
        if (!session.isEmpty())
            request.insert(QStringLiteral("sessionId"), session);
        m_socket.sendTextMessage(QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)));
        if (!QTest::qWaitFor([&] { return m_replies.contains(id); }, 10000))
            return QJsonObject();
        return m_replies.take(id).value(QStringLiteral("result")).toObject();
    }

private:
    QWebSocket m_socket;
    QMap<int, QJsonObject> m_replies;
    int m_lastId = 0;
};

} // namespace

class BrowserTest : public QObject
{
    Q_OBJECT

private:
    // Loads `url` in a fresh headless Chromium and returns the JSON the page
    // left in #result once it is done (empty object when it left none within
    // 45 s). `meanwhile` runs once the page is loaded, before the result is
    // read.
    QJsonObject visit(const QString& url, const std::function<void()>& meanwhile = nullptr)
    {
        QTemporaryDir profile;
        QProcess chromium;
        chromium.start(m_chromium, {
            QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
            QStringLiteral("--user-data-dir=") + profile.path(), QStringLiteral("--remote-debugging-port=0"),
            QStringLiteral("--no-first-run"), QStringLiteral("--no-default-browser-check"),
            QStringLiteral("--disable-background-networking"), QStringLiteral("--disable-component-update"),
            url,
        });
        // A polite stop lets the browser take its helper processes along.
        const auto stop = qScopeGuard([&] {
            chromium.terminate();
            if (!chromium.waitForFinished(5000)) {
                chromium.kill();
                chromium.waitForFinished(5000);
            }
        });

        const QRegularExpression listening(QStringLiteral("DevTools listening on (ws://\\S+)"));
        QString errors;
        QString endpoint;
        (void)QTest::qWaitFor([&] {
            errors += QString::fromUtf8(chromium.readAllStandardError());
            endpoint = listening.match(errors).captured(1);
            return !endpoint.isEmpty() || chromium.state() == QProcess::NotRunning;
        }, 30000);
        DevTools devTools;
        if (endpoint.isEmpty() || !devTools.open(endpoint)) {
            qWarning().noquote() << "Chromium's DevTools port did not open:" << errors.right(2000);
            return QJsonObject();
        }

        // The tab may appear a moment after the port opens.
        QString page;
        (void)QTest::qWaitFor([&] {
            const QJsonArray targets =
                devTools.call(QStringLiteral("Target.getTargets"), {}).value(QStringLiteral("targetInfos")).toArray();
            for (const QJsonValue& target : targets) {
                if (target[QStringLiteral("type")] == QLatin1String("page"))
                    page = target[QStringLiteral("targetId")].toString();
            }
            return !page.isEmpty();
        }, 10000);
        const QString session = devTools.call(QStringLiteral("Target.attachToTarget"),
                                              {{QStringLiteral("targetId"), page},
                                               {QStringLiteral("flatten"), true}})
                                    .value(QStringLiteral("sessionId")).toString();
        if (meanwhile)
            meanwhile();
        const QJsonObject read{
            {QStringLiteral("expression"),
             QStringLiteral("(document.getElementById('result') || {}).textContent || ''")},
            {QStringLiteral("returnByValue"), true}};
        QString text;
        (void)QTest::qWaitFor([&] {
            text = devTools.call(QStringLiteral("Runtime.evaluate"), read, session)
                       .value(QStringLiteral("result")).toObject().value(QStringLiteral("value")).toString();
            if (!text.isEmpty() || chromium.state() == QProcess::NotRunning)
                return true;
            QTest::qWait(50);
            return false;
        }, 45000);
        if (text.isEmpty())
            qWarning().noquote() << "no result from" << url << errors.right(2000);
        return parseJson(text);
    }

    QString pageUrl(const QString& host, quint16 port, const QString& action, const QString& ws) const
    {
        return QStringLiteral("http://%1:%2/page.html?do=%3&ws=%4")
            .arg(host).arg(port).arg(action, QString::fromLatin1(QUrl::toPercentEncoding(ws)));
    }

    QString serviceUrl(const QString& host) const
    {
        return QStringLiteral("ws://%1:%2").arg(host).arg(m_f->page->socket.requestUrl().port());
    }

    QString m_chromium;
    PageServer m_loopback;
    PageServer m_otherLoopback;
    quint16 m_loopbackPort = 0;
    quint16 m_otherLoopbackPort = 0;
    std::unique_ptr<WindowFixture> m_f;

private slots:
    void initTestCase()
    {
        m_chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
        if (m_chromium.isEmpty())
            QSKIP("Chromium is not installed (Debian package chromium; scripts/install-deps.sh)");
        m_loopbackPort = m_loopback.start(QStringLiteral("127.0.0.1"));
        QVERIFY(m_loopbackPort != 0);
        m_otherLoopbackPort = m_otherLoopback.start(QStringLiteral("127.0.0.2"));
        QVERIFY(m_otherLoopbackPort != 0);
    }

    void init()
    {
        m_f.reset(new WindowFixture);
        QVERIFY(m_f->start());
    }
    void cleanup() { m_f.reset(); }

    void scanDrawnByPage()
    {
        const QJsonObject seen = visit(pageUrl(QStringLiteral("127.0.0.1"), m_loopbackPort,
                                               QStringLiteral("scan"), serviceUrl(QStringLiteral("127.0.0.1"))));
        QCOMPARE(seen.value("devices").toArray(), QJsonArray{"Virtual Scanner"});
        // The first page of an empty list becomes current (its edit event),
        // then arrives as a page; the scan's reply follows its pages.
        QCOMPARE(seen.value("events").toArray(),
                 (QJsonArray{"open", "getDevicesList", "imageEdited", "getImageById", "scanComplete",
                             "getImageById"}));
        QCOMPARE(seen.value("imageAfterCount").toInt(), 1);
        const QImage stored(m_f->child<ThumbnailListWidget>("thumbList")->filePathAt(0));
        QVERIFY(!stored.isNull());
        QCOMPARE(seen.value("width").toInt(), stored.width());
        QCOMPARE(seen.value("height").toInt(), stored.height());
        QVERIFY(seen.value("drawn").toBool());
    }

    void originDecides_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("origin");
        QTest::addColumn<bool>("allowed");
        // A page from localhost names the service by that name too; the
        // others reach it at its loopback address, as a foreign web site would.
        QTest::newRow("localhost page") << "localhost" << "connect" << "localhost"
                                        << QStringLiteral("http://localhost:%1").arg(m_loopbackPort) << true;
        QTest::newRow("other loopback origin") << "127.0.0.2" << "connect" << "127.0.0.1"
                                               << QStringLiteral("http://127.0.0.2:%1").arg(m_otherLoopbackPort)
                                               << false;
        QTest::newRow("sandboxed frame") << "127.0.0.1" << "sandbox" << "127.0.0.1" << "null" << false;
    }
    void originDecides()
    {
        QFETCH(QString, host);
        QFETCH(QString, action);
        QFETCH(QString, service);
        QFETCH(QString, origin);
        QFETCH(bool, allowed);
        const quint16 port = host == QLatin1String("127.0.0.2") ? m_otherLoopbackPort : m_loopbackPort;
        const QJsonObject seen = visit(pageUrl(host, port, action, serviceUrl(service)));
        QCOMPARE(seen.value("origin").toString(), origin);
        QStringList events;
        for (const QJsonValue& event : seen.value("events").toArray())
            events << event.toString();
        const QString refusal = QStringLiteral("拒绝WebSocket连接，来源不被允许: ") + origin;
        if (allowed) {
            QCOMPARE(events.mid(0, 2), (QStringList{"open", "getImageCount"}));
            QVERIFY(!m_f->logText().contains(refusal));
            return;
        }
        // A failed handshake: an error, a close without a code from the
        // server, and never an open.
        QCOMPARE(events, (QStringList{"error", "close:1006"}));
        QVERIFY2(m_f->logText().contains(refusal), qPrintable(m_f->logText()));
    }

    // The program ends while a page is connected: the page sees the
    // service's close, with its code and reason, as a clean one.
    void shutdownClosesPageCleanly()
    {
        bool answered = false;
        const QJsonObject seen = visit(
            pageUrl(QStringLiteral("127.0.0.1"), m_loopbackPort, QStringLiteral("stay"),
                    serviceUrl(QStringLiteral("127.0.0.1"))),
            [&] {
                answered = QTest::qWaitFor(
                    [&] { return m_f->logText().contains(QStringLiteral("成功处理命令: getimagecount")); }, 30000);
                m_f->window.reset();
            });
        QVERIFY(answered);
        QCOMPARE(seen.value("events").toArray(), (QJsonArray{"open", "getImageCount", "close:1000"}));
        QCOMPARE(seen.value("closeReason").toString(), QStringLiteral("服务器关闭"));
        QVERIFY(seen.value("wasClean").toBool());
    }
};

QV_APP_TEST_MAIN(BrowserTest)
#include "tst_browser.moc"
