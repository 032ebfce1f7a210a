// Pictures over the page pixel limit, small on disk, through every road that
// reads an image file from outside. Each road runs in a child process of its
// own (this program started again with "--read"), so that its peak memory is
// its own and a road that decodes cannot take the machine's memory with it.

#include "AppHarness.h"

#include "core/InputLimits.h"
#include "tests/PeakMemory.h"
#include "documents/ThumbnailListWidget.h"
#include "editor/ImageView.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QProcess>
#include <QRegularExpression>

#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// A grey PNG of zeros: a few hundred kilobytes for hundreds of megapixels.
bool writeGreyPng(const QString& path, int width, int height)
{
    FILE* file = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_byte> row(static_cast<size_t>(width), 0);
    bool written = false;
    if (!setjmp(png_jmpbuf(png))) {
        png_init_io(png, file);
        png_set_compression_level(png, 9);
        png_set_compression_strategy(png, Z_RLE);
        png_set_filter(png, 0, PNG_FILTER_NONE);
        png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < height; ++y)
            png_write_row(png, row.data());
        png_write_end(png, nullptr);
        written = true;
    }
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0 && written;
}

// A small JPEG whose frame header claims width x height.
QByteArray jpegClaiming(int width, int height)
{
    QImage image(16, 16, QImage::Format_Grayscale8);
    image.fill(128);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    const int frame = bytes.indexOf("\xff\xc0");
    if (frame < 0)
        return QByteArray();
    bytes[frame + 5] = char(height >> 8);
    bytes[frame + 6] = char(height & 0xff);
    bytes[frame + 7] = char(width >> 8);
    bytes[frame + 8] = char(width & 0xff);
    return bytes;
}

// An icon file whose one 16 x 16 entry holds the PNG `png`.
QByteArray iconHolding(const QByteArray& png)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint16(0) << quint16(1) << quint16(1);
    out << quint8(16) << quint8(16) << quint8(0) << quint8(0) << quint16(1) << quint16(32)
        << quint32(png.size()) << quint32(6 + 16);
    return bytes + png;
}

// The child: runs one road on `path` in a real window and prints what a user
// or page sees of it, its peak memory growth and its time.
int readThrough(const QString& road, const QString& path, int angle)
{
    WindowFixture f;
    if (!f.start())
        return 2;
    auto* list = f.child<ThumbnailListWidget>(QStringLiteral("thumbList"));
    const QByteArray bytes = fileBytes(path);

    // Memory a failing road may take is capped, to spare the machine.
    const long pageSize = sysconf(_SC_PAGESIZE);
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    const rlimit cap{rlim_t(pages * pageSize) + (3UL << 30), RLIM_INFINITY};
    setrlimit(RLIMIT_AS, &cap);

    // Roads that read a list entry's file find the picture there once the
    // entry exists (a user's file changed after it was opened), so that only
    // the road's own reading is measured.
    const bool readsEntry = road == "getallimage" || road == "tiff" || road == "pdf" || road == "rotate";
    QString target = path;
    if (readsEntry) {
        target = f.files.filePath(QFileInfo(path).fileName());
        QImage small(8, 8, QImage::Format_RGB32);
        small.fill(Qt::white);
        if (!small.save(target, "PNG"))
            return 3;
        list->addImage(target);
        if (!writeBytes(target, bytes))
            return 3;
    }
    const auto yesNo = [](bool b) { return QString(b ? "true" : "false"); };

    const qint64 before = peakMemoryKiB();
    QElapsedTimer timer;
    timer.start();
    QString outcome;
    if (road == "addImage") {
        list->addImage(target);
        outcome = QString("entries %1, icon %2").arg(list->count()).arg(list->item(0)->icon().isNull() ? "empty" : "shown");
    } else if (road == "openSeveral") {
        ModalDriver driver;
        driver.expect([target](QWidget* dialog) {
            qobject_cast<QFileDialog*>(dialog)->setDirectory(QFileInfo(target).path());
            dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QFileInfo(target).fileName());
            static_cast<QDialog*>(dialog)->accept();
        });
        driver.expect(pressButton(QMessageBox::Ok));
        f.child<QAbstractButton>(QStringLiteral("btnOpenMulti"))->click();
        outcome = QString("entries %1, box %2").arg(list->count()).arg(driver.seen.value(1).replace(target, "<file>"));
    } else if (road == "getallimage") {
        const QJsonObject all = f.page->command(QJsonObject{{"cmd_type", "getallimage"}}, "getAllImage");
        outcome = "images " + QString::fromUtf8(QJsonDocument(all.value("images").toArray()).toJson(QJsonDocument::Compact));
    } else if (road == "pageEvent") {
        const int from = f.page->sync();
        QMetaObject::invokeMethod(f.window.get(), "scanPageAvailable", Q_ARG(QString, target));
        f.page->sync();
        for (const QJsonObject& m : f.page->since(from))
            if (cmdType(m) == "getImageById")
                outcome = QString("event image value \"%1\"").arg(m.value("imageBase64").toString());
    } else if (road == "tiff" || road == "pdf") {
        const QString out = f.files.filePath("all." + road);
        outcome = "exported " + yesNo(road == "tiff" ? list->saveAllToTiff(out) : list->exportToPdf(out));
    } else if (road == "rotate") {
        const bool rotated = list->rotateImage(0, angle);
        outcome = QString("rotated %1, file %2").arg(yesNo(rotated), fileBytes(target) == bytes ? "kept" : "changed");
    } else if (road == "editorOpen") {
        auto* view = f.child<ImageView>(QStringLiteral("imgView"));
        view->openImage(target);
        outcome = QString("editor image %1").arg(view->image().isNull() ? "null" : "shown");
    }
    const qint64 ms = timer.elapsed();
    std::printf("outcome: %s\ngrowth-kb: %lld\nms: %lld\n", qPrintable(outcome), peakMemoryKiB() - before, ms);
    std::fflush(stdout);
    return 0;
}

} // namespace

class OversizePicturesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // 23000 x 23000 is 529 MP; as grey it decodes to 529 MB.
        QVERIFY(writeGreyPng(m_dir.filePath("square.png"), 23000, 23000));
        QVERIFY(QFileInfo(m_dir.filePath("square.png")).size() < 1024 * 1024);
        // 240 MP fits the limit, but not once turned by 45 degrees.
        QVERIFY(writeGreyPng(m_dir.filePath("wide.png"), 16000, 15000));
        QVERIFY(writeBytes(m_dir.filePath("square.jpg"), jpegClaiming(40000, 40000)));
        QVERIFY(writeBytes(m_dir.filePath("icon.ico"), iconHolding(fileBytes(m_dir.filePath("square.png")))));
    }

    // The road's outcome is the one it gives an unreadable file, said in
    // one log line; it is reached in short time and with little memory.
    void refusedOnEveryRoad_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("angle");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("logLine");
        const QString overLimit = "Picture of 23000 x 23000 pixels is over the page limit: ";
        QTest::newRow("add image") << "addImage" << "square.png" << 0 << "entries 1, icon empty" << overLimit;
        QTest::newRow("add image, icon that hides a PNG")
            << "addImage" << "icon.ico" << 0 << "entries 1, icon empty" << overLimit;
        QTest::newRow("open several") << "openSeveral" << "square.png" << 0
                                      << "entries 0, box 错误|无法读取图像文件: <file>" << overLimit;
        QTest::newRow("getallimage") << "getallimage" << "square.png" << 0 << "images [\"\"]" << overLimit;
        QTest::newRow("getallimage, JPEG") << "getallimage" << "square.jpg" << 0 << "images [\"\"]"
                                           << "Picture of 40000 x 40000 pixels is over the page limit: ";
        QTest::newRow("page event") << "pageEvent" << "square.png" << 0 << "event image value \"\"" << overLimit;
        QTest::newRow("TIFF export") << "tiff" << "square.png" << 0 << "exported false" << overLimit;
        QTest::newRow("PDF export") << "pdf" << "square.png" << 0 << "exported false" << overLimit;
        QTest::newRow("rotation") << "rotate" << "square.png" << 90 << "rotated false, file kept"
                                  << "Image not rotated, it is over the page size limit: ";
        QTest::newRow("rotation to an oversize result")
            << "rotate" << "wide.png" << 45 << "rotated false, file kept"
            << "Image not rotated, the result would be over the page size limit: ";
        QTest::newRow("editor open") << "editorOpen" << "square.png" << 0 << "editor image null" << overLimit;
    }
    void refusedOnEveryRoad()
    {
        QFETCH(QString, road);
        QFETCH(QString, file);
        QFETCH(int, angle);
        QFETCH(QString, outcome);
        QFETCH(QString, logLine);
        const QString path = m_dir.filePath(file);
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {"--read", road, path, QString::number(angle)});
        if (!child.waitForFinished(60000)) {
            child.kill();
            child.waitForFinished(5000);
            QFAIL("the road did not finish within a minute");
        }
        const QString output = QString::fromUtf8(child.readAll());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));
        const auto value = [&](const QString& key) {
            return QRegularExpression("^" + key + ": (.*)$", QRegularExpression::MultilineOption)
                .match(output).captured(1);
        };
        QCOMPARE(value("outcome"), outcome);
        const QRegularExpression line("^" + QRegularExpression::escape(logLine) + ".*/" + QRegularExpression::escape(file) + "$",
                                      QRegularExpression::MultilineOption);
        QVERIFY2(line.match(output).hasMatch(), qPrintable(output));
        QVERIFY2(value("growth-kb").toLong() < 100 * 1024, qPrintable(output));
        QVERIFY2(value("ms").toLong() < 5000, qPrintable(output));
        qInfo().noquote() << road << file << "growth" << value("growth-kb") << "KB," << value("ms") << "ms";
    }

private:
    QTemporaryDir m_dir;
};

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toLocal8Bit());
    QDir(home.path()).mkdir(QStringLiteral("Documents"));
    qunsetenv("QV_TWAIN_SCRIPT");
    qunsetenv("QV_TWAIN_LOG");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (argc == 5 && QByteArray(argv[1]) == "--read")
        return readThrough(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), QByteArray(argv[4]).toInt());
    OversizePicturesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_oversizepictures.moc"
