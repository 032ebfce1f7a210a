// The UI operation proxy on the real window's form: what each operation does
// to the controls and what each state query reads back.

#include "AppHarness.h"

#include "app/UIOperationProxy.h"
#include "documents/ThumbnailListWidget.h"

#include <QComboBox>
#include <QRadioButton>
#include <QSpinBox>

class UIOperationProxyTest : public QObject
{
    Q_OBJECT

private:
    // The proxy is found as a child of the window, so it exists only once the fixture has started.
    UIOperationProxy* proxy() const { return m_f->window->findChild<UIOperationProxy*>(); }
    QComboBox* box(const char* name) const { return m_f->child<QComboBox>(QLatin1String(name)); }

    // Every control that a page can set, as text, to see what changed.
    QStringList formState() const
    {
        // Index 0 is the DPI, 1 to 3 are the BW, gray and colour radios, 4 is the device combo,
        // and 5 to 10 are the six flag combos in the listed order. The _data rows refer to these
        // indices.
        QStringList state{QString::number(m_f->child<QSpinBox>("spinDpi")->value())};
        for (const char* radio : {"radioBW", "radioGray", "radioColor"})
            state << QString::number(m_f->child<QRadioButton>(QLatin1String(radio))->isChecked());
        for (const char* name : {"combDevices", "combDisplayUI", "combFeedEnable", "combAutoFeed", "comboDupx",
                                 "comboAutoDeskew", "comboBorderDetection"})
            state << QString::number(box(name)->currentIndex());
        return state;
    }

    WindowFixture* m_f = nullptr;

private slots:
    void init()
    {
        m_f = new WindowFixture;
        QVERIFY(m_f->start());
        QVERIFY(proxy());
    }
    void cleanup()
    {
        delete m_f;
        m_f = nullptr;
    }

    void setScanParametersAppliesPresentKeysOnly_data()
    {
        QTest::addColumn<QJsonObject>("params");
        QTest::addColumn<QStringList>("changes"); // index=value pairs of formState()
        // GRAY checks radioGray and unchecks radioColor, which shows that the colour radio is the
        // one checked at start. autoFeed true sets index 1 on its combo.
        QTest::newRow("dpi, grey, feed") << QJsonObject{{"dpi_x", 600}, {"colorMode", "GRAY"}, {"autoFeed", true}}
                                         << QStringList{"0=600", "2=1", "3=0", "7=1"};
        // The spin box clamps what it is given: the fractional value, read as 0, shows as 50, and
        // 2400 shows as 1500.
        QTest::newRow("fractional dpi reads 0") << QJsonObject{{"dpi_x", 600.5}} << QStringList{"0=50"};
        QTest::newRow("dpi above the range") << QJsonObject{{"dpi_x", 2400}} << QStringList{"0=1500"};
        QTest::newRow("lower-case mode ignored") << QJsonObject{{"colorMode", "rgb"}} << QStringList();
        QTest::newRow("black and white") << QJsonObject{{"colorMode", "BW"}} << QStringList{"1=1", "3=0"};
        // Flags count only as JSON booleans, so the number 1 changes nothing.
        QTest::newRow("flag given as number is off") << QJsonObject{{"showDialog", 1}} << QStringList();
        QTest::newRow("all six flags on")
            << QJsonObject{{"showDialog", true}, {"autoFeedEnable", true}, {"autoFeed", true},
                           {"dupxMode", true}, {"autoDeskew", true}, {"autoBorderDetection", true}}
            << QStringList{"5=1", "6=1", "7=1", "8=1", "9=1", "10=1"};
        // A key the proxy does not read leaves the form as it was, yet the proxy still answers
        // success.
        QTest::newRow("dpi_y never read") << QJsonObject{{"dpi_y", 600}} << QStringList();
    }

    void setScanParametersAppliesPresentKeysOnly()
    {
        QFETCH(QJsonObject, params);
        QFETCH(QStringList, changes);
        QStringList expected = formState();
        // Each "index=value" pair overwrites one entry of the starting state; "0=600", for
        // example, sets the DPI text. Every other entry must stay unchanged.
        for (const QString& change : changes)
            expected[change.section('=', 0, 0).toInt()] = change.section('=', 1);
        const QJsonObject answer = proxy()->executeOperation("setScanParameters", params);
        QCOMPARE(answer, (QJsonObject{{"success", true}}));
        QCOMPARE(formState(), expected);
    }

    void scanSettingsReadTheForm()
    {
        // The stand-in manager's one scanner.
        QCOMPARE(proxy()->getUIState("devicesList", {}),
                 (QJsonObject{{"devices", QJsonArray{"Virtual Scanner"}}, {"currentIndex", 0}}));
        // After this call the settings query reads the form back: colorMode BW, dupxMode true, and
        // every other flag false.
        proxy()->executeOperation("setScanParameters", {{"colorMode", "BW"}, {"dupxMode", true}});
        QCOMPARE(proxy()->getUIState("scanSettings", {}),
                 (QJsonObject{{"currentIndex", 0}, {"deviceName", "Virtual Scanner"}, {"colorMode", "BW"},
                              {"showDialog", false}, {"autoFeedEnable", false}, {"autoFeed", false},
                              {"dupxMode", true}, {"autoDeskew", false}, {"autoBorderDetection", false}}));

        // A position outside the device list leaves no current device.
        QCOMPARE(proxy()->executeOperation("selectDevice", {{"deviceIndex", 9}}), (QJsonObject{{"success", true}}));
        // The combo ends with index -1, so the device name reads empty.
        const QJsonObject settings = proxy()->getUIState("scanSettings", {});
        QCOMPARE(settings.value("currentIndex").toInt(), -1);
        QCOMPARE(settings.value("deviceName").toString(), QString());
    }

    void queriesOfAnEmptyList()
    {
        UIOperationProxy* p = proxy();
        // On an empty list the count is 0, the selection is -1, and a lookup by index answers an
        // empty object.
        QCOMPARE(p->getUIState("imageCount", {}), (QJsonObject{{"count", 0}}));
        QCOMPARE(p->getUIState("imageCountAndSelection", {}), (QJsonObject{{"count", 0}, {"currentSelected", -1}}));
        QCOMPARE(p->getUIState("allImages", {}),
                 (QJsonObject{{"count", 0}, {"currentSelected", -1}, {"images", QJsonArray()}}));
        QCOMPARE(p->getUIState("imageByIndex", {{"index", 0}}), QJsonObject());
        QCOMPARE(p->getUIState("lastUploadResult", {}), (QJsonObject{{"imageCount", 0}, {"uploadResult", ""}}));
        // Query names are case-sensitive, so imagecount is unknown and answers an empty object.
        QCOMPARE(p->getUIState("imagecount", {}), QJsonObject());
    }

    void namesAndMissingValues()
    {
        UIOperationProxy* p = proxy();
        // An unknown operation answers an empty object and logs first the attempt and then the
        // rejection, in that order.
        QCOMPARE(p->executeOperation("StartScan", {}), QJsonObject());
        QVERIFY(m_f->logText().contains(QStringLiteral("执行UI操作: StartScan\n未知的UI操作: StartScan")));
        // A missing or empty required value answers success false, while deleting an index past
        // the end still answers true.
        QCOMPARE(p->executeOperation("loadImageFromUrl", {{"type", "pdf"}}), (QJsonObject{{"success", false}}));
        QCOMPARE(p->executeOperation("uploadJpgByIndex", {{"url", ""}}), (QJsonObject{{"success", false}}));
        QCOMPARE(p->executeOperation("saveAllImagesToLocal", {{"filename", ""}, {"format", "pdf"}}),
                 (QJsonObject{{"success", false}}));
        QCOMPARE(p->executeOperation("deleteImageByIndex", {{"index", 3}}), (QJsonObject{{"success", true}}));

        // A format that no writer serves uploads nothing and must not pass off
        // the previous upload's text as its own.
        const QJsonObject failed{{"success", true}, {"uploadResult", "{\"error\": \"create temp file failed!\"}"}};
        // With no entry at index 0 the upload still answers success, carrying an error text as its
        // uploadResult.
        QCOMPARE(p->executeOperation("uploadJpgByIndex", {{"url", "http://127.0.0.1:9/"}, {"index", 0}}), failed);
        QCOMPARE(p->executeOperation("uploadAllImages", {{"url", "http://127.0.0.1:9/"}, {"format", "bmp"}}),
                 (QJsonObject{{"success", false}}));
        QCOMPARE(p->getUIState("lastUploadResult", {}).value("uploadResult"), QJsonValue(""));
        // The rejected format's reason can be read through lastOperationError.
        QCOMPARE(p->getUIState("lastOperationError", {}).value("error"),
                 QJsonValue("Only PDF and TIFF documents can be uploaded"));
    }

    // A file left unrotated is reported to the window; an index without a
    // file has nothing to turn.
    void rotateAnswersWhetherTheFileTurned()
    {
        auto* list = m_f->child<ThumbnailListWidget>("thumbList");
        const QString png = m_f->files.filePath("page.png");
        // A 20 x 10 PNG, which a 90-degree turn writes back as 10 x 20.
        QVERIFY(QImage(20, 10, QImage::Format_RGB32).save(png));
        const QString gif = m_f->files.filePath("photo.gif"); // Qt reads GIF but cannot write it
        QFile file(gif);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromHex("47494638396101000100800000ff000000000021f90400000000002c"
                                       "00000000010001000002024401003b"));
        file.close();
        // This gives entries 0 and 1; index 2 has no entry.
        list->addImage(png);
        list->addImage(gif);
        UIOperationProxy* p = proxy();
        const QJsonObject yes{{"success", true}}, no{{"success", false}};
        QCOMPARE(p->executeOperation("rotateImage", {{"index", 0}, {"angle", 90}}), yes);
        QCOMPARE(QImage(png).size(), QSize(10, 20));
        // The GIF is read but cannot be written back, so the turn answers false and the file keeps
        // the size it was written with.
        QCOMPARE(p->executeOperation("rotateImage", {{"index", 1}, {"angle", 90}}), no);
        QCOMPARE(QFileInfo(gif).size(), 43);
        QCOMPARE(p->executeOperation("rotateImage", {{"index", 2}, {"angle", 90}}), yes);
    }

    void proxyWithoutFormOrList()
    {
        // Built with a null form and a null list. Operations and queries on the form answer false
        // or empty, while list operations answer true or false case by case and counts read 0.
        UIOperationProxy bare(nullptr, nullptr);
        QCOMPARE(bare.executeOperation("setScanParameters", {{"dpi_x", 100}}), (QJsonObject{{"success", false}}));
        QCOMPARE(bare.executeOperation("selectDevice", {{"deviceIndex", 0}}), (QJsonObject{{"success", true}}));
        QCOMPARE(bare.executeOperation("clearAllThumbnails", {}), (QJsonObject{{"success", true}}));
        QCOMPARE(bare.executeOperation("saveSelectedImage", {}), (QJsonObject{{"success", false}}));
        QCOMPARE(bare.executeOperation("uploadAllImages", {{"url", "http://127.0.0.1:9/"}, {"format", "pdf"}}),
                 (QJsonObject{{"success", false}}));
        QCOMPARE(bare.getUIState("devicesList", {}), QJsonObject());
        QCOMPARE(bare.getUIState("scanSettings", {}), QJsonObject());
        QCOMPARE(bare.getUIState("imageCount", {}), (QJsonObject{{"count", 0}}));
        QCOMPARE(bare.getUIState("lastUploadResult", {}), (QJsonObject{{"imageCount", 0}, {"uploadResult", ""}}));
    }
};

QV_APP_TEST_MAIN(UIOperationProxyTest)
#include "tst_uioperationproxy.moc"
