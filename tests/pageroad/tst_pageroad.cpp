// A web page driving the whole road: commands over a real WebSocket, the
// stand-in scanner, the image list, the editor and real HTTP peers.

#include "AppHarness.h"

#include "app/UIOperationProxy.h"

#include "core/InputLimits.h"

#include "documents/ThumbnailListWidget.h"
#include "editor/ImageView.h"
#include "tests/documents/HttpPeer.h"

#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTcpServer>
#include <QToolButton>

namespace {

// Builds a command object from the given values plus its cmd_type; a cmd_type already among the
// values is overwritten by the insert.
QJsonObject request(const QString& type, const QJsonObject& values = QJsonObject())
{
    QJsonObject r = values;
    r.insert(QStringLiteral("cmd_type"), type);
    return r;
}

// Compact UTF-8 JSON text for sending straight over the socket, for tests that fire several
// commands without waiting for each reply.
QString commandText(const QJsonObject& request)
{
    return QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact));
}

// Parses each received text and counts those whose cmd_type is replyType; the bool comparison adds
// 0 or 1.
int countOf(const QStringList& received, const QString& replyType)
{
    int n = 0;
    for (const QString& text : received)
        n += cmdType(parseJson(text)) == replyType;
    return n;
}

// Keeps the order of cmd_types, so a test can compare the whole run of events and the closing
// reply in one QCOMPARE.
QStringList typesOf(const QList<QJsonObject>& messages)
{
    QStringList types;
    for (const QJsonObject& m : messages)
        types << cmdType(m);
    return types;
}

// The list's drop handler is protected; a drop that no real drag produced is
// handed to it directly.
struct DropAccess : ThumbnailListWidget
{
    using ThumbnailListWidget::dropEvent;
};

} // namespace

// Each test slot gets a fresh WindowFixture from init and loses it in cleanup, so scans, list
// entries and log text never carry over from one test to the next.
class PageRoadTest : public QObject
{
    Q_OBJECT

private:
    // Scans with the stand-in at 50 dpi: one flatbed page, or three from the feeder.
    QList<QJsonObject> scan(bool feeder, const QJsonObject& extra = QJsonObject())
    {
        // Copying extra keeps the caller's settings (such as colorMode), while dpi_x and
        // autoFeedEnable are inserted afterwards and win over the same keys in extra.
        QJsonObject config = extra;
        config.insert(QStringLiteral("dpi_x"), 50);
        config.insert(QStringLiteral("autoFeedEnable"), feeder);
        // exchange gathers every message up to and including the scanComplete reply, so the list
        // holds the events pushed during the scan, followed by the reply.
        return m_f->page->exchange(request("startscan", {{"config", config}}), "scanComplete");
    }

    ThumbnailListWidget* list() const { return m_f->child<ThumbnailListWidget>("thumbList"); }
    ImageView* view() const { return m_f->child<ImageView>("imgView"); }

    // Owned by the test: created in init, deleted and reset in cleanup.
    WindowFixture* m_f = nullptr;

private slots:
    void init()
    {
        m_f = new WindowFixture;
        // QVERIFY inside init makes the test fail at once if the window, page and socket could not
        // be started.
        QVERIFY(m_f->start());
    }
    void cleanup()
    {
        // Any modal dialog still open, for instance after a failed expectation, is closed before
        // the fixture is deleted.
        ModalDriver::closeAllModals();
        delete m_f;
        m_f = nullptr;
    }

    void scanFromPagePushesEachPage()
    {
        // The device list holds only the virtual scanner, and it is the selected one.
        const QJsonObject devices = m_f->page->command(request("getDevicesList"), "getDevicesList");
        QCOMPARE(devices.value("devices").toArray(), QJsonArray{"Virtual Scanner"});
        // A default of -2 makes a missing or non-numeric currentIndex fail the comparison, where
        // toInt() would quietly give 0.
        QCOMPARE(devices.value("currentIndex").toInt(-2), 0);

        // Three feeder pages give five messages: one imageEdited as row 0 becomes current, one
        // getImageById per page, then the reply.
        const QList<QJsonObject> messages = scan(true, {{"colorMode", "GRAY"}});
        QCOMPARE(typesOf(messages), (QStringList{"imageEdited", "getImageById", "getImageById",
                                                 "getImageById", "scanComplete"}));
        // The page's parameters went through the form.
        QCOMPARE(m_f->child<QSpinBox>("spinDpi")->value(), 50);
        // The page's colorMode GRAY shows up as the gray radio button being checked, so the config
        // reached the form and not only the scanner.
        QVERIFY(m_f->child<QRadioButton>("radioGray")->isChecked());

        // Row 0 became current as the first page arrived, before its own event.
        QCOMPARE(messages[0].value("imageIndex").toInt(-2), 0);
        // At the moment of that imageEdited only one page was in the list, and it shows the same
        // picture as the first page's own event.
        QCOMPARE(messages[0].value("imageCount").toInt(), 1);
        QCOMPARE(messages[0].value("imageBase64"), messages[1].value("imageBase64"));
        // messages[i + 1] skips the leading imageEdited, so event i belongs to row i and reports a
        // count of i + 1.
        for (int i = 0; i < 3; ++i) {
            const QJsonObject& event = messages[i + 1];
            QCOMPARE(event.value("imageIndex").toInt(-2), i);
            QCOMPARE(event.value("imageCount").toInt(), i + 1);
            const QImage page = jpegImage(event.value("imageBase64"));
            QVERIFY2(!page.isNull(), "the event carries a base64 JPEG");
            const QString path = list()->filePathAt(i);
            QCOMPARE(page.size(), QImage(path).size());
            // A4 is about 8.27 in wide, so at 50 dpi that is roughly 413 px, well inside 300 to
            // 500.
            QVERIFY(page.width() > 300 && page.width() < 500); // A4 at 50 dpi
            // Each stored page is logged with its file path after the fixed prefix.
            QVERIFY(m_f->logText().contains(QStringLiteral("扫描到图片:") + path));
        }
        const QJsonObject reply = messages.last();
        // The default of -1 keeps an absent imageBeforeCount from passing as 0; the scan took the
        // list from 0 to 3 entries.
        QCOMPARE(reply.value("imageBeforeCount").toInt(-1), 0);
        QCOMPARE(reply.value("imageAfterCount").toInt(), 3);
        QCOMPARE(reply.value("imageCount").toInt(), 3);

        // With an entry current, a new page brings its own event only.
        const QList<QJsonObject> second = scan(false);
        // Row 0 is still current, so the single flatbed page brings no imageEdited, and it lands
        // at index 3 after the three earlier pages.
        QCOMPARE(typesOf(second), (QStringList{"getImageById", "scanComplete"}));
        QCOMPARE(second[0].value("imageIndex").toInt(), 3);
        QCOMPARE(second[1].value("imageBeforeCount").toInt(), 3);
        QCOMPARE(second[1].value("imageAfterCount").toInt(), 4);
    }

    void imageQueriesReadTheList()
    {
        const QList<QJsonObject> scanned = scan(true);
        // Five messages: the leading imageEdited, three page events and the reply.
        QCOMPARE(scanned.size(), 5);
        Page& page = *m_f->page;

        // The command is sent in lower case here and as GetImageCount below; both get the
        // camel-case getImageCount reply.
        QJsonObject count = page.command(request("getimagecount"), "getImageCount");
        QCOMPARE(count.value("imageCount").toInt(), 3);
        QCOMPARE(count.value("currentSelected").toInt(-2), 0);
        // The current row is changed on the widget itself, and the next query must reflect that.
        list()->setCurrentRow(2);
        count = page.command(request("GetImageCount"), "getImageCount");
        QCOMPARE(count.value("currentSelected").toInt(-2), 2);

        const QJsonObject all = page.command(request("getallimage"), "getAllImage");
        const QJsonArray images = all.value("images").toArray();
        QCOMPARE(images.size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(images[i], scanned[i + 1].value("imageBase64"));
        QCOMPARE(all.value("currentSelected").toInt(-2), 2);

        // The requested position, whichever entry is current.
        QJsonObject one = page.command(request("getimagebyid", {{"index", 1}}), "getImageById");
        QCOMPARE(one.value("imageBase64"), scanned[2].value("imageBase64"));
        QCOMPARE(one.value("imageCount").toInt(), 3);
        // With three entries, index 3 lies past the end: the index is echoed, but imageBase64 and
        // imageCount come back as explicit JSON nulls, since a missing key would read as undefined
        // and fail isNull.
        one = page.command(request("getimagebyid", {{"index", 3}}), "getImageById");
        QCOMPARE(one.value("imageIndex").toInt(), 3);
        QVERIFY(one.value("imageBase64").isNull());
        QVERIFY(one.value("imageCount").isNull());
    }

    void rotateDeleteAndClearFromPage()
    {
        const QList<QJsonObject> scanned = scan(true);
        QCOMPARE(scanned.size(), 5);
        Page& page = *m_f->page;
        // Size of the first page before any rotation, to check the swap of width and height later.
        const QSize upright = jpegImage(scanned[1].value("imageBase64")).size();

        // The rotated entry comes back in the reply; the event is for the current one.
        QList<QJsonObject> messages = page.exchange(request("rotateimage", {{"index", 2}, {"angle", 90}}),
                                                   "rotateImage");
        // Rotating row 2 brings an imageEdited for the current row 0 followed by the reply.
        QCOMPARE(typesOf(messages), (QStringList{"imageEdited", "rotateImage"}));
        QCOMPARE(messages[0].value("imageIndex").toInt(-2), 0);
        // The event for row 0 carries that row's unchanged picture, not the rotated one.
        QCOMPARE(messages[0].value("imageBase64"), scanned[1].value("imageBase64"));
        // The reply holds row 2 after a 90-degree turn, so its width and height are swapped
        // relative to the upright page.
        QCOMPARE(jpegImage(messages[1].value("imageBase64")).size(), upright.transposed());
        QCOMPARE(messages[1].value("angle").toInt(), 90);

        // The path is taken before the delete, because the row disappears with it.
        const QString first = list()->filePathAt(0);
        messages = page.exchange(request("deleteimagebyindex", {{"index", 0}}), "deleteImageByIndex");
        // Deleting the current row brings imageDeleted, then an imageEdited for the row that moved
        // up into place 0, then the reply.
        QCOMPARE(typesOf(messages), (QStringList{"imageDeleted", "imageEdited", "deleteImageByIndex"}));
        QCOMPARE(messages[0].value("imageIndex").toInt(-2), 0);
        QCOMPARE(messages[0].value("imageCount").toInt(), 2);
        QCOMPARE(messages[1].value("imageIndex").toInt(-2), 0);
        // The new row 0 is the former row 1, whose picture arrived as scanned[2].
        QCOMPARE(messages[1].value("imageBase64"), scanned[2].value("imageBase64"));
        QCOMPARE(messages[2].value("imageCount").toInt(), 2);
        QVERIFY2(!QFile::exists(first), "the page file goes with its entry");

        // Index 7 lies outside the two remaining entries: only the reply comes back and the count
        // stays 2.
        messages = page.exchange(request("deleteimagebyindex", {{"index", 7}}), "deleteImageByIndex");
        QCOMPARE(typesOf(messages), QStringList{"deleteImageByIndex"});
        QCOMPARE(messages[0].value("imageCount").toInt(), 2);

        // The path of the last remaining entry, checked below to survive clearing.
        const QString kept = list()->filePathAt(1);
        messages = page.exchange(request("clearall"), "clearAll");
        // Two entries give two imageDeleted events before the reply; their imageCount reads 2 and
        // then 1, and the second one is at index 0.
        QCOMPARE(typesOf(messages), (QStringList{"imageDeleted", "imageDeleted", "clearAll"}));
        QCOMPARE(messages[0].value("imageCount").toInt(), 2);
        QCOMPARE(messages[1].value("imageCount").toInt(), 1);
        QCOMPARE(messages[1].value("imageIndex").toInt(-2), 0);
        QVERIFY2(QFile::exists(kept), "clearing the list leaves the files");
    }

    void dragSendsImageDrap()
    {
        QCOMPARE(scan(true).size(), 5);
        // The window is shown and exposed so the strip has laid out its items and visualItemRect
        // returns row 2's real place.
        m_f->window->show();
        ThumbnailListWidget* strip = list();
        QVERIFY(QTest::qWaitForWindowExposed(m_f->window.get()));
        strip->setCurrentRow(0);
        // Baseline count, so exactly one new message can be waited for and read.
        const int before = m_f->page->received.size();

        QMimeData mime;
        // The format Qt's item views use for moving their own items, given here with a one-byte
        // body.
        mime.setData(QStringLiteral("application/x-qabstractitemmodeldatalist"), QByteArray("x"));
        // The drop lands in the middle of row 2 as a move; the pointer to DropAccess::dropEvent
        // names ThumbnailListWidget's protected member, so it can be applied to strip without a
        // cast.
        QDropEvent drop(strip->visualItemRect(strip->item(2)).center(), Qt::MoveAction, &mime,
                        Qt::LeftButton, Qt::NoModifier);
        (strip->*(&DropAccess::dropEvent))(&drop);

        // Waits up to 5 s until exactly one message has arrived beyond the baseline.
        QTRY_COMPARE_WITH_TIMEOUT(m_f->page->received.size(), before + 1, 5000);
        const QJsonObject event = m_f->page->since(before).first();
        // A whole-object comparison: the drag is reported as imageDrap from row 0 to row 2 with
        // three entries and no other keys.
        QCOMPARE(event, (QJsonObject{{"cmd_type", "imageDrap"}, {"imageCount", 3},
                                     {"beforeIndex", 0}, {"afterIndex", 2}}));
    }

    void editsReachPagesOnceSaved()
    {
        const QList<QJsonObject> scanned = scan(false);
        // One flatbed page gives three messages: imageEdited, the page's event and the reply.
        QCOMPARE(scanned.size(), 3);
        // scanned[1] is the page's own event, holding the file as stored.
        const QJsonValue stored = scanned[1].value("imageBase64");
        const QSize upright = jpegImage(stored).size();
        Page& page = *m_f->page;

        // Clicks a button and returns the first message after the baseline from sync; an empty
        // object after 5 s with nothing received makes the cmdType check fail instead of calling
        // first() on an empty list.
        auto nextEvent = [&](const char* button) {
            const int before = page.sync();
            m_f->child<QAbstractButton>(QLatin1String(button))->click();
            return QTest::qWaitFor([&] { return page.received.size() > before; }, 5000)
                ? page.since(before).first() : QJsonObject();
        };

        // An edit is announced with the stored file, not the edited picture.
        QJsonObject event = nextEvent("btnRotateRight");
        QCOMPARE(cmdType(event), QStringLiteral("imageEdited"));
        QCOMPARE(event.value("imageIndex").toInt(-2), 0);
        QCOMPARE(event.value("imageBase64"), stored);

        // Accepting saves the edit: the stored file, and therefore the event, now holds the
        // rotated picture.
        event = nextEvent("btnAccept");
        QCOMPARE(cmdType(event), QStringLiteral("imageEdited"));
        QCOMPARE(jpegImage(event.value("imageBase64")).size(), upright.transposed());

        // Undo changes the picture in the editor; the file holds the save.
        event = nextEvent("btnUndo");
        QCOMPARE(cmdType(event), QStringLiteral("imageEdited"));
        QCOMPARE(view()->image().size(), upright);
        QCOMPARE(jpegImage(event.value("imageBase64")).size(), upright.transposed());
    }

    void documentsFromUrl()
    {
        HttpPeer peer;
        QTemporaryDir record;
        // The peer serves the test data folder and records what it receives into record.
        QVERIFY(peer.start(QStringLiteral(QV_SOURCE_DIR "/tests/documents/data"), record.path()));
        Page& page = *m_f->page;

        // A three-page PDF: only the reply comes back, and no row becomes current.
        QList<QJsonObject> messages =
            page.exchange(request("loadimagefromurl", {{"url", peer.url("/files/three.pdf")}}), "loadImageFromUrl");
        // Pages without a file of their own: no event, nothing current.
        QCOMPARE(typesOf(messages), QStringList{"loadImageFromUrl"});
        QCOMPARE(messages[0].value("imageCount").toInt(), 3);
        messages = page.exchange(request("loadimagefromurl", {{"url", peer.url("/files/two.tiff")}}),
                                 "loadImageFromUrl");
        // The two TIFF pages bring the list from 3 to 5 entries.
        QCOMPARE(messages.last().value("imageCount").toInt(), 5);

        const QJsonObject all = page.command(request("getallimage"), "getAllImage");
        // None of the five imported pages has a file of its own, so each image is an empty string,
        // and -1 shows that nothing is current.
        QCOMPARE(all.value("images").toArray(), (QJsonArray{"", "", "", "", ""}));
        QCOMPARE(all.value("currentSelected").toInt(-2), -1);

        // With no entry current, a picture opened into the editor tells no page.
        const QString local = m_f->files.filePath("local.png");
        // An 8 by 8 picture written to the fixture's folder, to be opened straight into the
        // editor.
        QVERIFY(QImage(8, 8, QImage::Format_RGB32).save(local));
        view()->openImage(local);
        QCOMPARE(view()->image().size(), QSize(8, 8));
        // exchange gathers everything up to the reply, so a lone getImageCount shows that opening
        // the picture queued no event for the page.
        QCOMPARE(typesOf(page.exchange(request("getimagecount"), "getImageCount")), QStringList{"getImageCount"});

        // A PNG is refused: the count stays at 5, the log names the reason, and the failure is not
        // logged as a failed UI operation.
        messages = page.exchange(request("loadimagefromurl", {{"url", peer.url("/files/picture.png")}}),
                                 "loadImageFromUrl");
        QCOMPARE(messages.last().value("imageCount").toInt(), 5);
        QVERIFY(m_f->logText().contains(QStringLiteral("不支持的图像格式: image")));
        QVERIFY(!m_f->logText().contains(QStringLiteral("UI操作失败: loadImageFromUrl")));
    }

    void uploadsReachTheServer()
    {
        // One flatbed page, so the uploads below carry a single image.
        QCOMPARE(scan(false).size(), 3);
        HttpPeer peer;
        QTemporaryDir root;
        QTemporaryDir record;
        // The served folder is empty; the peer is used only to answer uploads and record their
        // bodies.
        QVERIFY(peer.start(root.path(), record.path()));
        Page& page = *m_f->page;

        // The reply parameter in the query sets the peer's answer, which must come back as
        // uploadResult.
        QJsonObject reply = page.command(
            request("uploadallimageaspdftourl",
                    {{"url", peer.url("/upload?reply=pdf-stored")}, {"id", "A7"}, {"desc", "batch"}}),
            "uploadAllImageAsPdfToUrl");
        QCOMPARE(reply.value("uploadResult").toString(), QStringLiteral("pdf-stored"));
        QCOMPARE(reply.value("imageCount").toInt(), 1);
        // The peer numbers the request bodies it records, so this is the first upload; it is a PDF
        // that carries the id A7.
        QByteArray body = fileBytes(record.filePath("1.body"));
        QVERIFY(body.contains("%PDF"));
        QVERIFY(body.contains("A7"));

        reply = page.command(request("uploadjpgimagebyindex", {{"url", peer.url("/upload?reply=jpg-stored")}}),
                             "uploadJpgImageByIndex");
        QCOMPARE(reply.value("uploadResult").toString(), QStringLiteral("jpg-stored"));
        QCOMPARE(reply.value("imageIndex").toInt(-2), 0);
        // The second body starts with the JPEG marker bytes FF D8 FF.
        QVERIFY(fileBytes(record.filePath("2.body")).contains("\xff\xd8\xff"));

        // Without a URL nothing is sent, and no earlier answer is passed off as this one's.
        reply = page.command(request("uploadallimageastifftourl", {{"url", ""}}), "uploadAllImageAsTiffToUrl");
        QCOMPARE(reply.value("uploadResult").toString(), QString());
        QVERIFY(m_f->logText().contains(QStringLiteral("UI操作失败: uploadAllImages")));
        QVERIFY(!QFile::exists(record.filePath("3.body")));

        reply = page.command(request("uploadallimageastifftourl", {{"url", peer.url("/upload?reply=tiff-stored")}}),
                             "uploadAllImageAsTiffToUrl");
        QCOMPARE(reply.value("uploadResult").toString(), QStringLiteral("tiff-stored"));
        // The next real upload is recorded as body 3, since the refused one sent nothing.
        body = fileBytes(record.filePath("3.body"));
        // A TIFF begins with II*\0 in little-endian order or MM\0* in big-endian; the explicit
        // length of 4 keeps the NUL byte.
        QVERIFY(body.contains(QByteArray("II*\0", 4)) || body.contains(QByteArray("MM\0*", 4)));
    }

    void saveAllToLocalStaysInDocuments_data()
    {
        QTest::addColumn<QString>("filename");
        // Empty means the save must fail and write nothing.
        QTest::addColumn<QString>("written"); // relative to Documents, empty: nothing
        QTest::addColumn<QByteArray>("magic");
        QTest::addColumn<QByteArray>("existing"); // a file of the user's there before
        QTest::addColumn<int>("saves");
        QTest::addColumn<bool>("fileless"); // a page without a file makes the export fail
        // Rows follow the columns: filename, written, magic, existing, saves, fileless.
        QTest::newRow("pdf") << "scan.pdf" << "scan.pdf" << QByteArray("%PDF") << QByteArray() << 1 << false;
        QTest::newRow("tif") << "scan.TIF" << "scan.TIF" << QByteArray("II*") << QByteArray() << 1 << false;
        // The second save to the same name must succeed, unlike the "user's file kept" row, so a
        // document this program wrote itself may be replaced.
        QTest::newRow("own document replaced") << "again.pdf" << "again.pdf" << QByteArray("%PDF") << QByteArray()
                                               << 2 << false;
        QTest::newRow("user's file kept") << "report.pdf" << "" << QByteArray() << QByteArray("mine") << 1 << false;
        // An entry without a file makes the whole export fail, and no partial PDF may remain.
        QTest::newRow("failed export leaves nothing") << "broken.pdf" << "" << QByteArray() << QByteArray() << 1
                                                      << true;
        QTest::newRow("parent folder") << "../escape.pdf" << "" << QByteArray() << QByteArray() << 1 << false;
        // @abs is replaced by the fixture's folder in the test, which gives an absolute path
        // outside Documents.
        QTest::newRow("absolute") << "@abs/abs.pdf" << "" << QByteArray() << QByteArray() << 1 << false;
        QTest::newRow("backslash") << "sub\\x.pdf" << "" << QByteArray() << QByteArray() << 1 << false;
        QTest::newRow("jpg") << "x.jpg" << "" << QByteArray() << QByteArray() << 1 << false;
    }

    void saveAllToLocalStaysInDocuments()
    {
        QFETCH(QString, filename);
        QFETCH(QString, written);
        QFETCH(QByteArray, magic);
        QFETCH(QByteArray, existing);
        QFETCH(int, saves);
        QFETCH(bool, fileless);
        QCOMPARE(scan(false).size(), 3);
        // An entry built from a QImage has no file, which raises the reply's count from 1 to 2.
        if (fileless)
            list()->addImageFromQImage(QImage(8, 8, QImage::Format_RGB32));
        // Only the "absolute" row contains @abs; for every other row this leaves the name as it
        // is.
        filename.replace(QLatin1String("@abs"), m_f->files.path());
        const QDir docs(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
        // The export folder the proxy uses must be the user's Documents folder, which is where
        // every check below looks.
        QCOMPARE(UIOperationProxy::localExportFolder(), docs.absolutePath());
        // The user's own file is written first, so the test can show that it survives.
        if (!existing.isEmpty())
            QVERIFY(writeBytes(docs.filePath(filename), existing));
        // Listings taken before the saves, to show that a refused save adds nothing to Documents
        // or to the home folder.
        const QStringList docsBefore = docs.entryList(QDir::Files);
        const QStringList homeBefore = QDir::home().entryList(QDir::Files);

        for (int i = 0; i < saves; ++i) {
            const QJsonObject reply = m_f->page->command(
                request("saveallimagetolocal", {{"filename", filename}}), "saveAllImageToLocal");
            QCOMPARE(reply.value("imageCount").toInt(), fileless ? 2 : 1);
        }
        // Failure is read from the window's log, since the reply's count is the same either way.
        const bool failed = m_f->logText().contains(QStringLiteral("UI操作失败: saveAllImagesToLocal"));
        if (written.isEmpty()) {
            QVERIFY(failed);
            QCOMPARE(docs.entryList(QDir::Files), docsBefore);
            QCOMPARE(QDir::home().entryList(QDir::Files), homeBefore);
            // Neither the absolute target nor the parent-folder target may have been created.
            QVERIFY(!QFile::exists(m_f->files.filePath("abs.pdf")));
            QVERIFY(!QFile::exists(QDir::current().filePath("../escape.pdf")));
            if (!existing.isEmpty()) {
                QCOMPARE(fileBytes(docs.filePath(filename)), existing);
                // Removed so that Documents is left as it was found.
                QVERIFY(QFile::remove(docs.filePath(filename)));
            }
        } else {
            QVERIFY(!failed);
            QVERIFY(fileBytes(docs.filePath(written)).startsWith(magic));
            // Removed after the header check, so later rows and runs start without it.
            QVERIFY(QFile::remove(docs.filePath(written)));
        }
    }

    // A load, save or upload that failed says why under "error"; one that
    // did its work answers without it. A row is one command, or a few in a
    // row where a failure must not colour the success after it.
    void documentReplies_data()
    {
        // Anything other than "scan" or "import" starts from an empty list.
        QTest::addColumn<QString>("before"); // "scan": one scanned page; "import": a PDF's three pages
        // Commands in turn, each {"send": command, "reply": the whole reply}.
        // @peer is the HTTP peer's address, @dead one where nobody listens.
        QTest::addColumn<QJsonArray>("steps");

        // Pairs a command with the exact reply it must get; documentReplies compares the whole
        // object.
        const auto step = [](const QJsonObject& command, const QJsonObject& reply) {
            return QJsonObject{{"send", command}, {"reply", reply}};
        };
        const auto load = [](const QString& url) { return request("loadimagefromurl", {{"url", url}}); };
        const auto save = [](const QString& name) { return request("saveallimagetolocal", {{"filename", name}}); };
        // The error key is added only for a non-empty message, so a successful reply carries no
        // error key, and the whole-object comparison would catch one that did.
        const auto withError = [](QJsonObject reply, const QString& error) {
            if (!error.isEmpty())
                reply.insert("error", error);
            return reply;
        };
        const auto loaded = [&](int count, const QString& error = QString()) {
            return withError({{"cmd_type", "loadImageFromUrl"}, {"imageCount", count}}, error);
        };
        const auto saved = [&](int count, const QString& error = QString()) {
            return withError({{"cmd_type", "saveAllImageToLocal"}, {"imageCount", count}}, error);
        };
        const auto pdfUpload = [](const QString& url) { return request("uploadallimageaspdftourl", {{"url", url}}); };
        const auto jpgUpload = [](int index, const QString& url) {
            return request("uploadjpgimagebyindex", {{"index", index}, {"url", url}});
        };
        // An upload's reply: the server's answer, or with an error its reply
        // text in the error form and what failed under "error".
        const auto uploaded = [&](const QString& type, int count, const QString& result,
                                  const QString& error = QString()) {
            return withError({{"cmd_type", type}, {"imageCount", count}, {"uploadResult", result}}, error);
        };
        const auto pdfUploaded = [&](int count, const QString& result, const QString& error = QString()) {
            return uploaded("uploadAllImageAsPdfToUrl", count, result, error);
        };
        // The JPEG upload's reply also names the index it was asked for.
        const auto jpgUploaded = [&](int index, int count, const QString& result, const QString& error = QString()) {
            QJsonObject reply = uploaded("uploadJpgImageByIndex", count, result, error);
            reply.insert("imageIndex", index);
            return reply;
        };
        // Plain concatenation with no escaping: a quote inside text must already be escaped by the
        // caller, as in the file-URL upload row.
        const auto errorForm = [](const QString& text) { return "{\"error\": \"" + text + "\"}"; };
        // The uploadResult expected when no file could be prepared for an upload.
        const QString notMade = errorForm("create temp file failed!");
        const QString missing =
            "Error downloading file: Error transferring @peer/files/missing.pdf - server replied: Not Found";
        const QString notFound = "Error transferring @peer/upload?status=404 - server replied: Not Found";
        // The 500 ms matches the limit documentReplies passes to setTransferLimits.
        const QString stalled = "Fewer than 65536 bytes moved in 500 ms, transfer abandoned";
        const QString notSaved = "Only .pdf, .tif and .tiff files can be saved";

        // Three PDF pages into an empty list.
        QTest::newRow("pdf") << "" << QJsonArray{step(load("@peer/files/three.pdf"), loaded(3))};
        // After one scanned page, the two TIFF pages make 3.
        QTest::newRow("tiff") << "scan" << QJsonArray{step(load("@peer/files/two.tiff"), loaded(3))};
        // A 404 adds nothing: the scanned page stays alone and the error names the URL and the
        // server's answer.
        QTest::newRow("404") << "scan" << QJsonArray{step(load("@peer/files/missing.pdf"), loaded(1, missing))};
        // The peer stalls the transfer, and the ".pdf" in as= makes the URL read as a PDF.
        QTest::newRow("stalled server")
            << "" << QJsonArray{step(load("@peer/stall?as=.pdf"), loaded(0, "Error downloading file: " + stalled))};
        QTest::newRow("garbage pdf")
            << "" << QJsonArray{step(load("@peer/files/garbage.pdf"), loaded(0, "Failed to open PDF file"))};
        QTest::newRow("garbage tiff")
            << "" << QJsonArray{step(load("@peer/files/garbage.tiff"), loaded(0, "Failed to open input TIFF file"))};
        // A file: URL is not fetched at all.
        QTest::newRow("file url")
            << "" << QJsonArray{step(load("file:///etc/x.pdf"),
                                     loaded(0, "Error downloading file: Protocol \"file\" is not supported"))};
        QTest::newRow("picture")
            << "" << QJsonArray{step(load("@peer/files/picture.png"),
                                     loaded(0, "Only PDF and TIFF documents can be loaded"))};
        // The second load's reply has no error key and counts 1 + 3 = 4, so the earlier failure
        // does not stick.
        QTest::newRow("failed load, then a good one")
            << "scan" << QJsonArray{step(load("@peer/files/missing.pdf"), loaded(1, missing)),
                                    step(load("@peer/files/three.pdf"), loaded(4))};
        QTest::newRow("save pdf") << "scan" << QJsonArray{step(save("kept.pdf"), saved(1))};
        QTest::newRow("save tiff") << "scan" << QJsonArray{step(save("kept.tif"), saved(1))};
        QTest::newRow("save outside")
            << "scan" << QJsonArray{step(save("../x.pdf"), saved(1, "The file name must not contain a folder"))};
        QTest::newRow("save jpg") << "scan" << QJsonArray{step(save("x.jpg"), saved(1, notSaved))};
        // Imported pages have no file of their own to export.
        QTest::newRow("export fails")
            << "import" << QJsonArray{step(save("doc.pdf"), saved(3, "The document could not be written"))};
        QTest::newRow("failed save, then a good one")
            << "scan" << QJsonArray{step(save("x.jpg"), saved(1, notSaved)), step(save("good.pdf"), saved(1))};
        // An upload that sent nothing has no answer of its own, whatever an
        // earlier one got.
        QTest::newRow("pdf upload without url")
            << "scan" << QJsonArray{step(pdfUpload("@peer/upload?reply=OK"), pdfUploaded(1, "OK")),
                                    step(request("uploadallimageaspdftourl"), pdfUploaded(1, "", "No URL given"))};
        QTest::newRow("jpg upload without url")
            << "scan" << QJsonArray{step(jpgUpload(0, "@peer/upload?reply=OK"), jpgUploaded(0, 1, "OK")),
                                    step(jpgUpload(0, ""), jpgUploaded(0, 1, "", "No URL given"))};
        // Index 7 is past the single scanned page, so no file can be prepared and uploadResult
        // holds the error form.
        QTest::newRow("jpg index outside")
            << "scan" << QJsonArray{step(jpgUpload(7, "@peer/upload?reply=OK"),
                                         jpgUploaded(7, 1, notMade, "No image at index 7"))};
        QTest::newRow("jpg of an imported page")
            << "import" << QJsonArray{step(jpgUpload(2, "@peer/upload?reply=OK"),
                                           jpgUploaded(2, 3, notMade, "Image 2 has no file of its own"))};
        QTest::newRow("tiff of imported pages")
            << "import" << QJsonArray{step(request("uploadallimageastifftourl", {{"url", "@peer/upload?reply=OK"}}),
                                           uploaded("uploadAllImageAsTiffToUrl", 3, notMade,
                                                    "Image 0 has no file of its own"))};
        // In uploadResult the quotes around file are escaped, as inside JSON text; the error key
        // holds them plain.
        QTest::newRow("upload to a file url")
            << "scan" << QJsonArray{step(pdfUpload("file:///tmp/x.pdf"),
                                         pdfUploaded(1, errorForm("Protocol \\\"file\\\" is unknown"),
                                                     "Error uploading file: Protocol \"file\" is unknown"))};
        // @dead is a local port with nothing listening, so the connection is refused.
        QTest::newRow("upload refused")
            << "scan" << QJsonArray{step(jpgUpload(0, "@dead/upload"),
                                         jpgUploaded(0, 1, errorForm("Connection refused"),
                                                     "Error uploading file: Connection refused"))};
        // delay=10 holds the answer back far longer than the 500 ms limit, so the upload is
        // abandoned.
        QTest::newRow("upload stalled")
            << "scan" << QJsonArray{step(jpgUpload(0, "@peer/upload?delay=10"),
                                         jpgUploaded(0, 1, errorForm(stalled), "Error uploading file: " + stalled))};
        // The good upload after the 404 gets its own answer and no error key.
        QTest::newRow("failed upload, then a good one")
            << "scan" << QJsonArray{step(jpgUpload(0, "@peer/upload?status=404"),
                                         jpgUploaded(0, 1, errorForm(notFound), "Error uploading file: " + notFound)),
                                    step(jpgUpload(0, "@peer/upload?reply=stored"), jpgUploaded(0, 1, "stored"))};
    }

    void documentReplies()
    {
        QFETCH(QString, before);
        QFETCH(QJsonArray, steps);
        HttpPeer peer;
        QTemporaryDir record;
        // The same data folder as documentsFromUrl, so three.pdf, two.tiff and the garbage files
        // exist.
        QVERIFY(peer.start(QStringLiteral(QV_SOURCE_DIR "/tests/documents/data"), record.path()));
        // Listening on port 0 picks a free port; once the server is closed, connections to that
        // port are expected to be refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const QString dead = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
        closed.close();
        // The peer's base address, which replaces @peer in commands and expected replies.
        const QString address = peer.url(QString());
        // Only url, error and uploadResult have their placeholders replaced; every other value
        // stays exactly as written in the data.
        const auto withPeers = [&](QJsonObject object) {
            for (const QString key : {"url", "error", "uploadResult"})
                if (object.contains(key))
                    object.insert(key, object.value(key).toString().replace("@peer", address).replace("@dead", dead));
            return object;
        };
        // The download byte limit stays at its usual maximum; 500 is the time limit named in the
        // stalled message.
        list()->setTransferLimits(InputLimits::kMaxDownloadBytes, 500);
        Page& page = *m_f->page;
        // One scanned page: three messages.
        if (before == QLatin1String("scan"))
            QCOMPARE(scan(false).size(), 3);
        // A PDF's three pages, loaded from the peer before the row's steps.
        if (before == QLatin1String("import"))
            QCOMPARE(page.command(request("loadimagefromurl", {{"url", address + "/files/three.pdf"}}), "loadImageFromUrl")
                         .value("imageCount"),
                     3);

        for (const QJsonValue& step : steps) {
            const QJsonObject reply = withPeers(step["reply"].toObject());
            // Each step waits for the reply type it expects and compares the whole reply, so a
            // missing or extra key fails.
            QCOMPARE(page.command(withPeers(step["send"].toObject()), cmdType(reply)), reply);
        }
    }

    // A failing load that ends while a slow one waits: each reply tells of
    // its own load only.
    void overlappingLoadsEachSayTheirOwn()
    {
        HttpPeer peer;
        QTemporaryDir record;
        QVERIFY(peer.start(QStringLiteral(QV_SOURCE_DIR "/tests/documents/data"), record.path()));
        Page& page = *m_f->page;
        // Sent without waiting: the slow three-page load goes first, then a load that gets 404.
        page.socket.sendTextMessage(
            commandText(request("loadimagefromurl", {{"url", peer.url("/files/three.pdf?delay=1&as=.pdf")}})));
        page.socket.sendTextMessage(commandText(request("loadimagefromurl", {{"url", peer.url("/files/none.pdf")}})));
        // Waits up to 30 s for both replies.
        QVERIFY(QTest::qWaitFor([&] { return countOf(page.received, "loadImageFromUrl") == 2; }, 30000));
        // since(0) returns every message, so a size of 2 shows that no events came along with the
        // replies.
        const QList<QJsonObject> replies = page.since(0);
        QCOMPARE(replies.size(), 2);
        // The failing load answers first, with nothing added yet and a Not Found error.
        QCOMPARE(replies[0].value("imageCount").toInt(), 0);
        QVERIFY(replies[0].value("error").toString().contains("Not Found"));
        // The slow load's reply counts its three pages and carries no error key from the other
        // load.
        QCOMPARE(replies[1], (QJsonObject{{"cmd_type", "loadImageFromUrl"}, {"imageCount", 3}}));
    }

    void saveDialogsFromPage()
    {
        ModalDriver driver;
        Page& page = *m_f->page;
        // Nothing is current, so no dialog opens; the reply still says success, while the log
        // records the failure.
        QCOMPARE(page.command(request("saveselectedimage"), "saveSelectedImage").value("success").toBool(), true);
        QVERIFY2(driver.seen.isEmpty(), "no dialog without a current entry");
        QVERIFY(m_f->logText().contains(QStringLiteral("UI操作失败: saveSelectedImage")));

        QCOMPARE(scan(true).size(), 5);
        const QString copy = m_f->files.filePath("copy.png");
        // The next dialog has the copy's path typed into it.
        driver.expect(typeFileName(copy));
        page.command(request("saveselectedimage"), "saveSelectedImage");
        // Exactly one dialog opened, titled 保存图片.
        QCOMPARE(driver.seen, QStringList{"保存图片"});
        // The copy matches the stored file of the current row 0 byte for byte.
        QCOMPARE(fileBytes(copy), fileBytes(list()->filePathAt(0)));

        // An existing file is never replaced, and the window's log says so.
        const QString taken = m_f->files.filePath("taken.png");
        QVERIFY(writeBytes(taken, "mine"));
        // The log is cleared so that the failure line checked below can only come from this
        // attempt.
        m_f->shownLog()->clear();
        driver.expect(typeFileName(taken));
        driver.expect(pressButton(QMessageBox::Yes)); // the dialog's own overwrite question
        page.command(request("saveselectedimage"), "saveSelectedImage");
        QCOMPARE(fileBytes(taken), QByteArray("mine"));
        QVERIFY(m_f->logText().contains(QStringLiteral("UI操作失败: saveSelectedImage")));

        // saveallimage takes a folder and copies each row's file into it under its own file name.
        const QString folder = m_f->files.filePath("all");
        QVERIFY(QDir().mkpath(folder));
        driver.expect(typeFileName(folder));
        QCOMPARE(page.command(request("saveallimage"), "saveAllImage").value("success").toBool(), true);
        for (int row = 0; row < 3; ++row) {
            const QString path = list()->filePathAt(row);
            QCOMPARE(fileBytes(folder + "/" + QFileInfo(path).fileName()), fileBytes(path));
        }
        // Every queued expectation was used.
        QVERIFY(driver.done());
    }

    void uploadButtonAsksPagesToUpload()
    {
        const int before = m_f->page->received.size();
        // Nothing has been scanned yet, so the page is told to upload with a count of 0.
        m_f->child<QPushButton>("btnUpload")->click();
        QTRY_COMPARE_WITH_TIMEOUT(m_f->page->received.size(), before + 1, 5000);
        // The whole message is compared, so it carries no keys beyond these two.
        QCOMPARE(m_f->page->since(before).first(), (QJsonObject{{"cmd_type", "upload"}, {"imageCount", 0}}));
        QVERIFY(m_f->logText().contains(QStringLiteral("已通知前端页面进行图像上传操作")));
    }

    // Each download waits a second for its server; a few hundred of them
    // run at most kMaxRunningCommands at a time and every one is answered.
    void slowDownloadsAreAllAnswered()
    {
        HttpPeer peer;
        QTemporaryDir record;
        QVERIFY(peer.start(QStringLiteral(QV_SOURCE_DIR "/tests/documents/data"), record.path()));

        // running follows loads in progress from the log: start lines raise it and success lines
        // lower it; peak keeps its highest value.
        int running = 0;
        int peak = 0;
        // The window is the connection's context, so the counting stops when the fixture deletes
        // the window.
        QObject::connect(m_f->window.get(), &MainWindow::log, m_f->window.get(), [&](const QString& line) {
            if (line == QStringLiteral("执行UI操作: loadImageFromUrl"))
                peak = qMax(peak, ++running);
            else if (line == QStringLiteral("成功处理命令: loadimagefromurl"))
                --running;
        });

        constexpr int kCommands = 300;
        // The query ends in ".pdf", so the command takes the PDF road.
        const QString url = peer.url(QStringLiteral("/files/fractional.pdf?delay=1&as=.pdf"));
        Page& page = *m_f->page;
        // All 300 commands are sent at once, before any reply is read.
        for (int i = 0; i < kCommands; ++i)
            page.socket.sendTextMessage(commandText(request("loadimagefromurl", {{"url", url}})));
        // Up to 150 s for all 300 replies.
        QVERIFY(QTest::qWaitFor([&] { return countOf(page.received, "loadImageFromUrl") == kCommands; }, 150000));

        // The peak equals the limit exactly: it was reached and never exceeded.
        QCOMPARE(peak, InputLimits::kMaxRunningCommands);
        // Every logged start was matched by a success line.
        QCOMPARE(running, 0);
        // 300 loads leave 300 entries, so each of these downloads added one page.
        QCOMPARE(page.command(request("getimagecount"), "getImageCount").value("imageCount").toInt(), kCommands);
    }

    // A page asking for dialogs again and again gets one; the others are
    // answered at once and the window's log says why.
    void onePageDialogAtATime()
    {
        ModalDriver driver;
        Page& page = *m_f->page;
        constexpr int kCommands = 5;
        // Set inside the handler while the first dialog is still open.
        bool othersAnsweredWhileOpen = false;
        // Runs while the only dialog is up: it waits for the other four replies, then rejects the
        // dialog so the fifth command can be answered too.
        driver.expect([&](QWidget* dialog) {
            othersAnsweredWhileOpen = QTest::qWaitFor(
                [&] { return countOf(page.received, "saveAllImage") == kCommands - 1; }, 10000);
            static_cast<QDialog*>(dialog)->reject();
        });
        // Five requests sent at once, without waiting for replies.
        for (int i = 0; i < kCommands; ++i)
            page.socket.sendTextMessage(commandText(request("saveallimage")));
        // All five are answered, the one whose dialog was rejected included.
        QVERIFY(QTest::qWaitFor([&] { return countOf(page.received, "saveAllImage") == kCommands; }, 20000));
        QVERIFY(othersAnsweredWhileOpen);
        QCOMPARE(driver.seen, QStringList{"保存图片"});
        // One log line for each of the four commands refused while the dialog was open.
        QCOMPARE(m_f->logText().count(QStringLiteral("已有一个对话框在等待用户，不再打开新的对话框: saveAllImages")),
                 kCommands - 1);

        // Once it is closed, the next command opens one again.
        driver.expect(rejectDialog());
        page.command(request("saveallimage"), "saveAllImage");
        QCOMPARE(driver.seen, (QStringList{"保存图片", "保存图片"}));
    }
};

QV_APP_TEST_MAIN(PageRoadTest)
#include "tst_pageroad.moc"
