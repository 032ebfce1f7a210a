/*
 * Drives a whole MainWindow through its child widgets, its slots invoked by name and its tray
 * icon, checking start-up defaults, device choice, scanning, logging, visibility, the origin and
 * listen-address settings, and teardown. Tests that need other devices or failures write a JSON
 * script with useScript, whose path goes out in QV_TWAIN_SCRIPT until cleanup unsets it after the
 * test, and only then build a window with makeWindow. Widgets are reached by object name through
 * child. One settings file serves the whole run, so startUpWithoutSettings must run first, and the
 * security tests remove their group again when they finish.
 */
#include <QtTest>
#include <QtWidgets>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTcpServer>
#include <QWebSocket>

#include <memory>

#include "AppTestEnv.h"
#include "app/LogPaneFeed.h"
#include "app/MainWindow.h"
#include "app/SettingsManager.h"
#include "core/PageFiles.h"
#include "documents/ThumbnailListWidget.h"
#include "service/OriginPolicy.h"
#include "service/WebSocketServerManager.h"

// Registers the enum with the meta-type system so QTest data columns and QFETCH can carry it in
// listenAddressFromSettings.
Q_DECLARE_METATYPE(WebSocketServerManager::ListenAddress)

// The whole window against the stand-in TWAIN manager next to this test
// ("Virtual Scanner" unless a script says otherwise), on free ports.
class TestMainWindow : public QObject
{
    Q_OBJECT

private:
    // Holds script.json for the scanner layer; it lives as long as the test object, so the path
    // put into QV_TWAIN_SCRIPT stays valid for every window made later.
    QTemporaryDir m_scriptDir;

    // Finds a descendant of type T by object name. A missing name ends the whole run through
    // qFatal, so callers can dereference the result directly.
    template <typename T>
    static T* child(QWidget* w, const char* name)
    {
        T* c = w->findChild<T*>(QString::fromLatin1(name));
        if (!c)
            qFatal("no child %s", name);
        return c;
    }

    // The log pane once the lines that wait for the next update are shown.
    static QTextEdit* shownLog(QWidget* w)
    {
        // Precondition: the window has a LogPaneFeed child, since the result of findChild is used
        // without a check.
        w->findChild<LogPaneFeed*>()->flush();
        return child<QTextEdit>(w, "logs");
    }

    static QStringList logLines(QWidget* w)
    {
        // SkipEmptyParts drops the empty piece left by a trailing newline, so indexes and counts
        // cover only real log lines.
        return shownLog(w)->toPlainText().split('\n', Qt::SkipEmptyParts);
    }

    void useScript(const QJsonObject& script)
    {
        // Truncate replaces any earlier script, so each call sets the whole script rather than
        // adding to it.
        QFile f(m_scriptDir.filePath("script.json"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QJsonDocument(script).toJson());
        // Every caller sets this before makeWindow; cleanup unsets it, so later tests get the
        // default single device again.
        qputenv("QV_TWAIN_SCRIPT", f.fileName().toLocal8Bit());
    }

    // Scanner sources for the next window; an empty name list means none.
    void useSources(const QStringList& names)
    {
        QJsonArray sources;
        for (const QString& n : names)
            sources.append(QJsonObject{{"name", n}});
        // An empty list still writes an empty sources array, which gives zero devices; for example
        // {"A","B"} writes {"sources":[{"name":"A"},{"name":"B"}]}.
        useScript(QJsonObject{{"sources", sources}});
    }

    static std::unique_ptr<MainWindow> makeWindow(QList<int> ports = {})
    {
        // Two free ports by default, which gives the two start-up lines checked in
        // startUpWithoutSettings; callers that connect a client pass a single port they already
        // know.
        if (ports.isEmpty())
            ports = {freePort(), freePort()};
        return std::make_unique<MainWindow>(ports);
    }

    static void writeScanSettings(int dpi, const QString& mode, int feed, int display)
    {
        // Writes the four remembered form values into the settings so the next window reads them
        // when it is built; feed and display are combo box indexes.
        SettingsManager& s = SettingsManager::instance();
        s.setInt(GROUP_SCAN_PARAMS, KEY_LAST_DPI, dpi);
        s.setString(GROUP_SCAN_PARAMS, KEY_LAST_SCAN_MODE, mode);
        s.setInt(GROUP_SCAN_PARAMS, KEY_LAST_FEED_MODE, feed);
        s.setInt(GROUP_UI_SETTINGS, KEY_LAST_DISPLAY_UI, display);
    }

private slots:
    // Runs after every test function, so a script set by one test never reaches the next.
    void cleanup()
    {
        qunsetenv("QV_TWAIN_SCRIPT");
    }

    // First test: no settings file exists yet.
    void startUpWithoutSettings()
    {
        // Depends on order: this test must run before any other test writes settings, since the
        // settings file is shared by the whole run.
        QVERIFY(!QFile::exists(SettingsManager::instance().fileName()));
        const QList<int> ports = {freePort(), freePort()};
        auto w = makeWindow(ports);

        // Construction alone does not show the window, yet its state already carries the maximised
        // flag for when it is shown.
        QVERIFY(!w->isVisible());
        QVERIFY(w->windowState() & Qt::WindowMaximized);
        QCOMPARE(w->windowTitle(), QString("Quorvane"));
        // The defaults with no stored values: 300 dpi, colour mode, and the first item of each
        // combo box.
        QCOMPARE(child<QSpinBox>(w.get(), "spinDpi")->value(), 300);
        QVERIFY(child<QRadioButton>(w.get(), "radioColor")->isChecked());
        QCOMPARE(child<QComboBox>(w.get(), "combFeedEnable")->currentIndex(), 0);
        QCOMPARE(child<QComboBox>(w.get(), "combDisplayUI")->currentIndex(), 0);

        // The device found enables Start.
        QComboBox* devices = child<QComboBox>(w.get(), "combDevices");
        // The default script has one source, and both the item's text and its data hold its name.
        QCOMPARE(devices->count(), 1);
        QCOMPARE(devices->currentText(), QString("Virtual Scanner"));
        QCOMPARE(devices->currentData().toString(), QString("Virtual Scanner"));
        QVERIFY(child<QPushButton>(w.get(), "btnStart")->isEnabled());

        // Every start-up line reaches the pane: the ports, then the 18 names.
        const QStringList lines = logLines(w.get());
        // Port lines come first, in the order the ports were given; the 18 registrations then fill
        // indexes 2 to 19, so the first one is at 2 and the last at 2 + 17 = 19.
        QCOMPARE(lines.value(0), QString("WebSocket服务器在端口 %1 上启动成功").arg(ports[0]));
        QCOMPARE(lines.value(1), QString("WebSocket服务器在端口 %1 上启动成功").arg(ports[1]));
        QCOMPARE(lines.filter("注册命令处理器: ").size(), 18);
        QCOMPARE(lines.value(2), QString("注册命令处理器: getdeviceslist"));
        QCOMPARE(lines.value(19), QString("注册命令处理器: deleteimagebyindex"));
        QVERIFY(!lines.contains("WebSocket服务初始化失败"));

        // Without the key the server keeps its own origins, and nothing is written.
        auto* server = w->findChild<WebSocketServerManager*>();
        QVERIFY(server);
        QCOMPARE(server->allowedOrigins(), OriginPolicy::defaultAllowedOrigins());
        // Reading the defaults must not write the key back into the settings file.
        QVERIFY(!SettingsManager::instance().contains(GROUP_SECURITY, KEY_ALLOWED_ORIGINS));

        auto* tray = w->findChild<QSystemTrayIcon*>();
        QVERIFY(tray);
        QCOMPARE(tray->toolTip(), QString("Quorvane图像扫描服务器"));
        QVERIFY(!tray->icon().isNull());
        const QList<QAction*> entries = tray->contextMenu()->actions();
        // The order show, separator, exit matters to the other tray tests, which trigger entries
        // by index 0 and 2.
        QCOMPARE(entries.size(), 3);
        QCOMPARE(entries[0]->text(), QString("显示主界面"));
        QVERIFY(entries[1]->isSeparator());
        QCOMPARE(entries[2]->text(), QString("退出"));
    }

    // The devices are reported twice at start-up (initialisation, then the
    // explicit enumeration); the last entry of the remembered name wins.
    void rememberedDeviceChosenOnEachReport()
    {
        // "A" appears at indexes 0 and 2; the choice must land on 2, the last match.
        useSources({"A", "B", "A"});
        SettingsManager::instance().setString(GROUP_DEVICE, KEY_LAST_DEVICE, "A");
        auto w = makeWindow();

        QComboBox* devices = child<QComboBox>(w.get(), "combDevices");
        QCOMPARE(devices->count(), 3);
        QCOMPARE(devices->currentIndex(), 2);
        const QStringList lines = logLines(w.get());
        // Two reports give two selection lines, and every handler registration comes before the
        // first of them.
        QCOMPARE(lines.count("自动选择上次使用的设备: A"), 2);
        QVERIFY(lines.lastIndexOf(QRegularExpression("^注册命令处理器")) < lines.indexOf("自动选择上次使用的设备: A"));
    }

    void noDeviceLeavesStartDisabled()
    {
        useSources({});
        auto w = makeWindow();
        QCOMPARE(child<QComboBox>(w.get(), "combDevices")->count(), 0);
        QVERIFY(!child<QPushButton>(w.get(), "btnStart")->isEnabled());
        // Count 2: each of the two reports of the empty list logs the missing device.
        QCOMPARE(logLines(w.get()).count("没有检测到扫描设备!"), 2);

        // A page's start with no device: the scanner's failure is logged.
        QVERIFY(QMetaObject::invokeMethod(w.get(), "onStartScanRequested"));
        QVERIFY(logLines(w.get()).contains("扫描失败!:No scanner specified"));
    }

    // A manager that cannot be opened: the failure is logged and disables
    // both buttons; the scanner layer's closing Idle report then enables
    // them again (each report acts alone), and the explicit enumeration
    // finds nothing.
    void scannerInitFailure()
    {
        // The refuse list names a scanner-layer message to fail; failing the MSG_OPENDSM step
        // makes the manager impossible to open.
        useScript(QJsonObject{{"refuse", QJsonArray{"MSG_OPENDSM"}}});
        auto w = makeWindow();
        const QStringList lines = logLines(w.get());
        const int failed = lines.indexOf("扫描设备初始化失败!");
        QVERIFY(failed > 0);
        // mid(failed) takes the tail from the failure line on: exactly these three lines in this
        // order, and nothing after the enumeration.
        QCOMPARE(lines.mid(failed), (QStringList{"扫描设备初始化失败!", "扫描完成!", "没有检测到扫描设备!"}));
        QCOMPARE(child<QComboBox>(w.get(), "combDevices")->count(), 0);
        // Upload is enabled again by the Idle report even though no device exists.
        QVERIFY(child<QPushButton>(w.get(), "btnUpload")->isEnabled());
    }

    // Page files of earlier runs are removed at start-up.
    void oldPageFilesRemoved()
    {
        // A page file of an earlier run, given content so it exists on disk; building the window
        // alone must remove it.
        const QString old = makeDataFilePath("png");
        QFile f(old);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("png");
        f.close();
        auto w = makeWindow();
        QVERIFY(!QFile::exists(old));
    }

    void portsTakenLogsFailureAndGoesOn()
    {
        QTcpServer holder;
        // Port 0 lets the system pick a free port; holding it makes the only server port given
        // impossible to bind.
        QVERIFY(holder.listen(QHostAddress::Any, 0));
        auto w = makeWindow({holder.serverPort()});
        const QStringList lines = logLines(w.get());
        const int failed = lines.indexOf("WebSocket服务初始化失败");
        QVERIFY(failed > 0);
        // The all-ports line comes right before the initialisation failure, and start-up still
        // goes on to enable Start.
        QCOMPARE(lines.value(failed - 1), QString("所有WebSocket服务端口都无法启动"));
        QVERIFY(child<QPushButton>(w.get(), "btnStart")->isEnabled());
    }

    void settingsIntoForm_data()
    {
        QTest::addColumn<int>("dpi");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("feed");
        QTest::addColumn<int>("display");
        QTest::addColumn<int>("shownDpi");
        QTest::addColumn<QString>("checkedRadio");
        // 2400 is clamped to the spin box maximum of 1500, and 10 in the next row to the minimum
        // of 50.
        QTest::newRow("dpi above range, grey") << 2400 << "Gray" << 1 << 1 << 1500 << "radioGray";
        QTest::newRow("dpi below range, black and white") << 10 << "BW" << 0 << 0 << 50 << "radioBW";
        // The mode is matched with case, so "bw" matches none of the modes and the form falls back
        // to colour.
        QTest::newRow("lower-case mode is colour") << 200 << "bw" << 0 << 1 << 200 << "radioColor";
        QTest::newRow("indexes outside the boxes") << 300 << "Color" << 5 << -3 << 300 << "radioColor";
    }

    void settingsIntoForm()
    {
        QFETCH(int, dpi);
        QFETCH(QString, mode);
        QFETCH(int, feed);
        QFETCH(int, display);
        QFETCH(int, shownDpi);
        QFETCH(QString, checkedRadio);
        writeScanSettings(dpi, mode, feed, display);
        auto w = makeWindow();

        QCOMPARE(child<QSpinBox>(w.get(), "spinDpi")->value(), shownDpi);
        QVERIFY(child<QRadioButton>(w.get(), checkedRadio.toLatin1().constData())->isChecked());
        // Only 0 and 1 are items of the two-way boxes; any other value, such as feed 5 or display
        // -3, leaves the box with no current item, index -1.
        const auto expectedIndex = [](int v) { return v == 0 || v == 1 ? v : -1; };
        QCOMPARE(child<QComboBox>(w.get(), "combFeedEnable")->currentIndex(), expectedIndex(feed));
        QCOMPARE(child<QComboBox>(w.get(), "combDisplayUI")->currentIndex(), expectedIndex(display));
    }

    // The Start button runs the whole scan: the pages land in the list, the
    // buttons come back at idle, and the settings of the scan are stored. A
    // start requested while the scan runs does not reach the scanner.
    void startButtonScan()
    {
        // Stored values differ from the form values set below, so the stored result shows that the
        // form fed the scan, not the settings.
        writeScanSettings(300, "Color", 0, 0);
        auto w = makeWindow();
        child<QSpinBox>(w.get(), "spinDpi")->setValue(50);
        child<QRadioButton>(w.get(), "radioGray")->setChecked(true);
        child<QComboBox>(w.get(), "combFeedEnable")->setCurrentIndex(1);
        child<QComboBox>(w.get(), "combDisplayUI")->setCurrentIndex(0);
        // Clearing the pane makes the scan's first log line the first line in the pane.
        shownLog(w.get())->clear();

        auto* list = child<ThumbnailListWidget>(w.get(), "thumbList");
        bool nestedTried = false;
        // On the first page added, this asks for a second scan while the first one runs;
        // nestedTried limits it to one attempt, and the log must show it ignored exactly once.
        connect(list, &ThumbnailListWidget::imageCountChanged, w.get(), [&] {
            if (!nestedTried) {
                nestedTried = true;
                QMetaObject::invokeMethod(w.get(), "onStartScanRequested");
            }
        });

        QPushButton* start = child<QPushButton>(w.get(), "btnStart");
        // The click returns only after the whole scan, since the checks below find three pages
        // without waiting.
        QTest::mouseClick(start, Qt::LeftButton);

        QCOMPARE(list->count(), 3);
        QVERIFY(nestedTried);
        for (int row = 0; row < 3; ++row)
            QVERIFY(QFileInfo(list->filePathAt(row)).isFile());
        // The form reached the scanner: feeder pages, grey, 50 dpi A4.
        const QImage page(list->filePathAt(0));
        QVERIFY(page.isGrayscale());
        // A4 at 50 dpi: 210 / 25.4 × 50 ≈ 413.4 and 297 / 25.4 × 50 ≈ 584.6, so 413 × 585 with one
        // pixel allowed for rounding.
        QVERIFY2(qAbs(page.width() - 413) <= 1 && qAbs(page.height() - 585) <= 1,
                 qPrintable(QString("%1 x %2").arg(page.width()).arg(page.height())));
        QVERIFY(start->isEnabled());
        QVERIFY(child<QPushButton>(w.get(), "btnUpload")->isEnabled());
        QCOMPARE(child<QLabel>(w.get(), "lbl_imageCount")->text(), QString("图像总数:3"));

        QCOMPARE(settingInFile(GROUP_DEVICE, KEY_LAST_DEVICE).toString(), QString("Virtual Scanner"));
        // The stored values are those the scan used, 50 and Gray, not the 300 and Color written
        // before the window was made.
        QCOMPARE(settingInFile(GROUP_SCAN_PARAMS, KEY_LAST_DPI).toInt(), 50);
        QCOMPARE(settingInFile(GROUP_SCAN_PARAMS, KEY_LAST_SCAN_MODE).toString(), QString("Gray"));
        QCOMPARE(settingInFile(GROUP_SCAN_PARAMS, KEY_LAST_FEED_MODE).toInt(), 1);
        QCOMPARE(settingInFile(GROUP_UI_SETTINGS, KEY_LAST_DISPLAY_UI).toInt(), 0);

        const QStringList lines = logLines(w.get());
        QCOMPARE(lines.first(), QString("正在开始扫描..."));
        QCOMPARE(lines.last(), QString("扫描完成!"));
        QCOMPARE(lines.count("扫描完成!"), 1);
        // One reading line for each of the three pages.
        QCOMPARE(lines.count("正在读取扫描数据..."), 3);
        QCOMPARE(lines.count("扫描正在进行中，忽略新的扫描请求"), 1);
        // The device is opened before the scan parameters are set.
        QVERIFY(lines.indexOf("正在打开扫描设备...") < lines.indexOf("正在设置扫描参数..."));

        // The count label follows the list when it is cleared, not only when pages are added.
        list->clearAllThumbnails();
        QCOMPARE(child<QLabel>(w.get(), "lbl_imageCount")->text(), QString("图像总数:0"));
    }

    void logPaneDropsEmptyLines()
    {
        auto w = makeWindow();
        const int before = logLines(w.get()).size();
        // An empty string adds nothing to the pane; the plain line adds exactly one, so the size
        // grows by one.
        emit w->log(QString());
        emit w->log("2026-01-01 plain line");
        const QStringList lines = logLines(w.get());
        QCOMPARE(lines.size(), before + 1);
        QCOMPARE(lines.last(), QString("2026-01-01 plain line"));

        // Lines quote what pages send (command names, URLs, file names):
        // markup in them is shown as it stands, never rendered.
        const QString quoted = "未知的命令类型: <b>x</b><img src=\"file:///etc/hostname\">  &amp;";
        // Compared as plain text: the tags and the entity must come back unchanged, which would
        // fail if the pane rendered HTML.
        emit w->log(quoted);
        QCOMPARE(logLines(w.get()).last(), quoted);
        QCOMPARE(logLines(w.get()).size(), before + 2);
    }

    void showAndHideRequests()
    {
        auto w = makeWindow();
        // The show request maximises the window.
        QVERIFY(QMetaObject::invokeMethod(w.get(), "onShowMainWindowRequested"));
        QVERIFY(w->isVisible());
        QVERIFY(w->windowState() & Qt::WindowMaximized);
        // No tray here: "hidden" minimises, so the window can still be reached.
        QVERIFY(!w->trayUsable());
        QVERIFY(QMetaObject::invokeMethod(w.get(), "onHideMainWindowRequested"));
        QVERIFY(w->isVisible());
        QVERIFY(w->isMinimized());
        // Focus brings the minimised window back while leaving it visible.
        QVERIFY(QMetaObject::invokeMethod(w.get(), "onFocusMainWindowRequested"));
        QVERIFY(w->isVisible());
        QVERIFY(!w->isMinimized());

        // A click on the tray icon toggles; other activations do nothing.
        auto* tray = w->findChild<QSystemTrayIcon*>();
        // A context activation leaves the window as it is.
        emit tray->activated(QSystemTrayIcon::Context);
        QVERIFY(w->isVisible());
        // The window is visible here, so the first Trigger hides it and the second shows it again,
        // even though trayUsable is false.
        emit tray->activated(QSystemTrayIcon::Trigger);
        QVERIFY(!w->isVisible());
        emit tray->activated(QSystemTrayIcon::Trigger);
        QVERIFY(w->isVisible());
    }

    // "显示主界面" brings a minimised window up in normal size, on top once.
    void trayShowEntryBringsToFront()
    {
        auto w = makeWindow();
        w->showMinimized();
        auto* tray = w->findChild<QSystemTrayIcon*>();
        // Entry 0 is the show entry; unlike the show request slot, it leaves the window in normal
        // size, not maximised.
        tray->contextMenu()->actions().at(0)->trigger();
        QVERIFY(w->isVisible());
        QVERIFY(!w->isMinimized());
        QVERIFY(!(w->windowState() & Qt::WindowMaximized));
        QVERIFY(!(w->windowFlags() & Qt::WindowStaysOnTopHint));
    }

    void trayExitEndsTheEventLoopWithZero()
    {
        auto w = makeWindow();
        auto* tray = w->findChild<QSystemTrayIcon*>();
        // The action triggers entry 2, the exit entry, and the event loop must end with code 0.
        QCOMPARE(runApplicationLoop(w.get(), [&] { tray->contextMenu()->actions().at(2)->trigger(); }), 0);
    }

    // Under offscreen there is no tray: hiding on close would leave the user
    // no way back, so closing ends the program the way the tray's exit does.
    void closeWithoutTrayEndsTheEventLoop()
    {
        // Precondition: the platform reports no system tray.
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        auto w = makeWindow();
        QVERIFY(!w->trayUsable());
        w->show();
        QCOMPARE(runApplicationLoop(w.get(), [&] { w->close(); }), 0);
        // After the loop ends the window is hidden as well.
        QVERIFY(!w->isVisible());
    }

    // The key as a user writes it into the file, bare or quoted.
    void allowedOriginsFromSettings_data()
    {
        QTest::addColumn<QByteArray>("line");
        // A trailing comma with spaces gives an empty item, which must be dropped; the spaces
        // after commas must be trimmed.
        QTest::newRow("bare list") << QByteArray("AllowedOrigins=http://pages.example:*, http://other.example, ");
        QTest::newRow("quoted list") << QByteArray("AllowedOrigins=\"http://pages.example:*, http://other.example\"");
    }

    void allowedOriginsFromSettings()
    {
        QFETCH(QByteArray, line);
        {
            QFile ini(SettingsManager::instance().fileName());
            QVERIFY(ini.open(QIODevice::Append));
            // Appended as raw text, so the line reaches the parser exactly as a user would type
            // it.
            ini.write("\n[Security]\n" + line + "\n");
        }
        // Synced after the file edit and before the window is made, so the window sees the
        // appended key.
        SettingsManager::instance().sync();
        const int port = freePort();
        // A single port, the one the clients below connect to.
        auto w = makeWindow({port});
        QCOMPARE(w->findChild<WebSocketServerManager*>()->allowedOrigins(),
                 (QStringList{"http://pages.example:*", "http://other.example"}));

        // The constructor's argument becomes the client's Origin header; port 8080 matches the
        // wildcard port in the list.
        QWebSocket allowed("http://pages.example:8080");
        QSignalSpy allowedUp(&allowed, &QWebSocket::connected);
        allowed.open(QUrl(QString("ws://127.0.0.1:%1").arg(port)));
        QVERIFY(allowedUp.wait(5000));

        // An origin outside the list: the connection must end with disconnected, and connected
        // must never fire.
        QWebSocket refused("http://elsewhere.example");
        QSignalSpy refusedUp(&refused, &QWebSocket::connected);
        QSignalSpy refusedDown(&refused, &QWebSocket::disconnected);
        refused.open(QUrl(QString("ws://127.0.0.1:%1").arg(port)));
        QVERIFY(refusedDown.wait(5000));
        QCOMPARE(refusedUp.count(), 0);

        allowed.close();
        QSettings file(SettingsManager::instance().fileName(), QSettings::IniFormat);
        // Removing the group from the file and syncing both views keeps the later tests on the
        // defaults.
        file.remove(GROUP_SECURITY);
        file.sync();
        SettingsManager::instance().sync();
    }

    // The key as a user writes it; absent, it is not written either.
    void listenAddressFromSettings_data()
    {
        using LA = WebSocketServerManager::ListenAddress;
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<LA>("expected");
        QTest::addColumn<bool>("complaint");
        // The absent row appends nothing, so the window sees no key at all.
        QTest::newRow("absent") << QByteArray() << LA::Loopback << false;
        QTest::newRow("loopback") << QByteArray("ListenAddress=loopback") << LA::Loopback << false;
        QTest::newRow("any") << QByteArray("ListenAddress=any") << LA::AnyInterface << false;
        // Surrounding spaces and letter case do not matter to the value.
        QTest::newRow("any, other case") << QByteArray("ListenAddress=\" Any \"") << LA::AnyInterface << false;
        // An unknown value falls back to loopback and logs one complaint naming the key.
        QTest::newRow("unknown") << QByteArray("ListenAddress=0.0.0.0") << LA::Loopback << true;
    }

    void listenAddressFromSettings()
    {
        QFETCH(QByteArray, line);
        QFETCH(WebSocketServerManager::ListenAddress, expected);
        QFETCH(bool, complaint);
        if (!line.isEmpty()) {
            QFile ini(SettingsManager::instance().fileName());
            QVERIFY(ini.open(QIODevice::Append));
            ini.write("\n[Security]\n" + line + "\n");
        }
        SettingsManager::instance().sync();
        {
            auto w = makeWindow();
            QCOMPARE(w->findChild<WebSocketServerManager*>()->listenAddress(), expected);
            const QStringList lines = logLines(w.get());
            // Only the any-interface setting logs the all-interfaces line.
            QCOMPARE(lines.filter("所有网络接口").size(), expected == WebSocketServerManager::ListenAddress::AnyInterface ? 1 : 0);
            QCOMPARE(lines.filter("Security/ListenAddress").size(), complaint ? 1 : 0);
        }
        // The key is in the file only when the test wrote it: the window never writes a default
        // back.
        QCOMPARE(settingInFile(GROUP_SECURITY, KEY_LISTEN_ADDRESS).isValid(), !line.isEmpty());

        QSettings file(SettingsManager::instance().fileName(), QSettings::IniFormat);
        file.remove(GROUP_SECURITY);
        file.sync();
        SettingsManager::instance().sync();
    }

    // Destruction stores geometry and state, and the server, deleted last,
    // closes each page with 1000 "服务器关闭".
    void destructionClosesClientsAndStoresWindowState()
    {
        const int port = freePort();
        auto w = makeWindow({port});
        QWebSocket client;
        QSignalSpy up(&client, &QWebSocket::connected);
        QSignalSpy down(&client, &QWebSocket::disconnected);
        client.open(QUrl(QString("ws://127.0.0.1:%1").arg(port)));
        QVERIFY(up.wait(5000));

        // Pages in the list and one open in the editor while the window goes.
        QVERIFY(QMetaObject::invokeMethod(w.get(), "onStartScanRequested"));
        auto* list = child<ThumbnailListWidget>(w.get(), "thumbList");
        QVERIFY(list->count() > 0);
        // Selecting row 0 opens that page in the editor.
        list->setCurrentRow(0);

        // Destroying the window here runs its teardown while a client is connected and pages are
        // listed.
        w.reset();
        // The disconnect may already have arrived during destruction, so the count is checked
        // before waiting.
        QVERIFY(down.count() > 0 || down.wait(5000));
        QCOMPARE(client.closeCode(), QWebSocketProtocol::CloseCodeNormal);
        QCOMPARE(client.closeReason(), QString("服务器关闭"));
        // Geometry and state are written on destruction even though the window was never shown.
        QVERIFY(!settingInFile(GROUP_UI_SETTINGS, KEY_WINDOW_GEOMETRY).toByteArray().isEmpty());
        QVERIFY(!settingInFile(GROUP_UI_SETTINGS, KEY_WINDOW_STATE).toByteArray().isEmpty());

        // The port is free again.
        QTcpServer again;
        // Listening on the same port succeeds only once the server's socket is closed.
        QVERIFY(again.listen(QHostAddress::Any, port));
    }
};

int main(int argc, char** argv)
{
    // Built before QApplication and destroyed after it, since it is declared first.
    AppTestEnv env;
    QApplication app(argc, argv);
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"
