// Pictures over the page pixel limit, small on disk, through every road that
// reads an image file from outside. Each road runs in a child process of its
// own (this program started again with "--read"), so that its peak memory is
// its own and a road that decodes cannot take the machine's memory with it.

#include "AppHarness.h"

#include "core/ImageFiles.h"
#include "core/InputLimits.h"
#include "tests/JpegClaiming.h"
#include "tests/PeakMemory.h"
#include "documents/ThumbnailListWidget.h"
#include "editor/ImageView.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImageReader>
#include <QImageWriter>
#include <QFileDialog>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>

#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// A PNG of zeros: a few hundred kilobytes for hundreds of megapixels.
bool writeBlankPng(const QString& path, int width, int height, int colourType = PNG_COLOR_TYPE_GRAY, int depth = 8)
{
    FILE* file = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const int channels = colourType == PNG_COLOR_TYPE_RGB ? 3 : colourType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 1;
    std::vector<png_byte> row((size_t(width) * channels * depth + 7) / 8, 0);
    bool written = false;
    if (!setjmp(png_jmpbuf(png))) {
        png_init_io(png, file);
        png_set_compression_level(png, 9);
        png_set_compression_strategy(png, Z_RLE);
        png_set_filter(png, 0, PNG_FILTER_NONE);
        png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), depth, colourType, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        if (colourType == PNG_COLOR_TYPE_PALETTE) {
            const png_color palette[2] = {{0, 0, 0}, {255, 255, 255}};
            png_set_PLTE(png, info, palette, 2);
        }
        png_write_info(png, info);
        for (int y = 0; y < height; ++y)
            png_write_row(png, row.data());
        png_write_end(png, nullptr);
        written = true;
    }
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0 && written;
}

// A JPEG with the segment `segment` put right after its start marker.
QByteArray withSegmentFirst(const QByteArray& jpeg, const QByteArray& segment)
{
    return jpeg.left(2) + segment + jpeg.mid(2);
}

// A 24-bit BMP of size stored top-down (a negative height), holding rows.
QByteArray topDownBmp(QSize size, const QByteArray& rows)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("BM", 2);
    out << quint32(14 + 40 + rows.size()) << quint32(0) << quint32(14 + 40);
    out << quint32(40) << qint32(size.width()) << qint32(-size.height()) << quint16(1) << quint16(24)
        << quint32(0) << quint32(rows.size()) << qint32(2835) << qint32(2835) << quint32(0) << quint32(0);
    return bytes + rows;
}

// The rows of picture as a 24-bit BMP holds them, top row first.
QByteArray bmpRows(const QImage& picture)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_BGR888);
    const int stride = (rgb.width() * 3 + 3) / 4 * 4;
    QByteArray rows;
    for (int y = 0; y < rgb.height(); ++y)
        rows += QByteArray(reinterpret_cast<const char*>(rgb.constScanLine(y)), rgb.width() * 3)
                    .leftJustified(stride, '\0');
    return rows;
}

// A GIF whose logical screen is screen and whose one frame, of size frame,
// is followed by a one-pixel picture; disposal 3 restores the previous
// picture once the frame has been shown.
QByteArray gifWith(QSize screen, QSize frame, int disposal = 0)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("GIF89a", 6);
    out << quint16(screen.width()) << quint16(screen.height()) << quint8(0x80) << quint8(0) << quint8(0);
    out << quint8(0) << quint8(0) << quint8(0) << quint8(255) << quint8(255) << quint8(255);
    out << quint8(0x21) << quint8(0xf9) << quint8(4) << quint8(disposal << 2) << quint16(0) << quint8(0) << quint8(0);
    out << quint8(0x2c) << quint16(0) << quint16(0) << quint16(frame.width()) << quint16(frame.height()) << quint8(0);
    out << quint8(2) << quint8(2) << quint8(0x44) << quint8(0x01) << quint8(0) << quint8(0x3b);
    return bytes;
}

// An SVGZ whose drawing inflates to hundreds of megabytes of blanks.
bool writeInflatingSvgz(const QString& path, int blankMiB)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    const QByteArray head("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">");
    const QByteArray blanks(1 << 20, ' ');
    QByteArray out(1 << 16, 0);
    bool written = true;
    const auto feed = [&](const QByteArray& in, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
        z.avail_in = uInt(in.size());
        do {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = uInt(out.size());
            deflate(&z, flush);
            const qint64 produced = out.size() - z.avail_out;
            written = written && file.write(out.constData(), produced) == produced;
        } while (z.avail_out == 0);
    };
    feed(head, Z_NO_FLUSH);
    for (int i = 0; i < blankMiB; ++i)
        feed(blanks, Z_NO_FLUSH);
    feed(QByteArray("</svg>"), Z_FINISH);
    deflateEnd(&z);
    return written;
}

// An icon file whose one 16 x 16 entry holds the PNG `png` and claims
// `claim` bytes for it (by default the PNG's own count).
QByteArray iconHolding(const QByteArray& png, quint32 claim = 0)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint16(0) << quint16(1) << quint16(1);
    out << quint8(16) << quint8(16) << quint8(0) << quint8(0) << quint16(1) << quint16(32)
        << quint32(claim ? claim : quint32(png.size())) << quint32(6 + 16);
    return bytes + png;
}

// An ordinary GIF of grey stripes, its frames drawn over the whole screen
// with the given disposal. The pixels are coded as literals, with the code
// table cleared before it would need wider codes.
QByteArray stripedGif(QSize size, int frames, int disposal)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("GIF89a", 6);
    out << quint16(size.width()) << quint16(size.height()) << quint8(0xf7) << quint8(0) << quint8(0);
    for (int i = 0; i < 256; ++i)
        out << quint8(i) << quint8(i) << quint8(i);
    out << quint8(0x21) << quint8(0xff) << quint8(11);
    out.writeRawData("NETSCAPE2.0", 11);
    out << quint8(3) << quint8(1) << quint16(0) << quint8(0);
    for (int frame = 0; frame < frames; ++frame) {
        out << quint8(0x21) << quint8(0xf9) << quint8(4) << quint8(disposal << 2) << quint16(10) << quint8(0) << quint8(0);
        out << quint8(0x2c) << quint16(0) << quint16(0) << quint16(size.width()) << quint16(size.height()) << quint8(0);
        QByteArray codes;
        quint32 bits = 0;
        int bitCount = 0;
        const auto put = [&](int code) {
            bits |= quint32(code) << bitCount;
            for (bitCount += 9; bitCount >= 8; bitCount -= 8, bits >>= 8)
                codes.append(char(bits & 0xff));
        };
        const int clear = 256;
        for (int i = 0; i < size.width() * size.height(); ++i) {
            if (i % 250 == 0)
                put(clear);
            const int x = i % size.width();
            const int y = i / size.width();
            put((x / 8 + y / 4 + frame * 40) & 0xff);
        }
        put(clear + 1);
        if (bitCount > 0)
            codes.append(char(bits & 0xff));
        out << quint8(8);
        for (int at = 0; at < codes.size(); at += 255) {
            const QByteArray block = codes.mid(at, 255);
            out << quint8(block.size());
            out.writeRawData(block.constData(), block.size());
        }
        out << quint8(0);
    }
    out << quint8(0x3b);
    return bytes;
}

// A picture with something on it: a gradient with shapes over it.
QImage drawnPicture(QSize size, QImage::Format format)
{
    QImage picture(size, QImage::Format_RGB32);
    QPainter painter(&picture);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, QColor(250, 240, 220));
    gradient.setColorAt(1, QColor(40, 90, 160));
    painter.fillRect(picture.rect(), gradient);
    painter.setPen(QPen(Qt::black, size.width() / 200 + 1));
    for (int i = 1; i < 10; ++i)
        painter.drawEllipse(QPoint(size.width() * i / 10, size.height() / 2), size.width() / 12, size.height() / 7);
    painter.end();
    return picture.convertToFormat(format);
}

bool saveAs(const QImage& picture, const QString& path, const QByteArray& format, bool progressive = false)
{
    QImageWriter writer(path, format);
    writer.setProgressiveScanWrite(progressive);
    return writer.write(picture);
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

    // The road runs under an address-space cap of 1.5 GiB beyond what the
    // window holds. A decoder that fails to allocate there either gives no
    // picture or, where Qt throws (byte arrays), aborts the process: the
    // test sees the abort as a failed road.
    const long pageSize = sysconf(_SC_PAGESIZE);
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    const rlimit cap{rlim_t(pages * pageSize) + (3UL << 29), RLIM_INFINITY};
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
        QVERIFY(writeBlankPng(m_dir.filePath("square.png"), 23000, 23000));
        QVERIFY(QFileInfo(m_dir.filePath("square.png")).size() < 1024 * 1024);
        // 240 MP fits the limit, but not once turned by 45 degrees.
        QVERIFY(writeBlankPng(m_dir.filePath("wide.png"), 16000, 15000));
        QVERIFY(writeBytes(m_dir.filePath("square.jpg"), jpegClaiming(40000, 40000, false, false)));
        QVERIFY(writeBytes(m_dir.filePath("icon.ico"), iconHolding(fileBytes(m_dir.filePath("square.png")))));
        // Small files whose decoding takes far more than the pixels that Qt's
        // reader reports for them, each through a decoder's own kind of cost.
        QVERIFY(writeBytes(m_dir.filePath("progressive.jpg"), jpegClaiming(16000, 16000, true, true)));
        QVERIFY(writeBytes(m_dir.filePath("restoring.gif"), gifWith(QSize(16000, 16000), QSize(16000, 16000), 3)));
        QVERIFY(writeBytes(m_dir.filePath("screen.gif"), gifWith(QSize(16001, 16001), QSize(16, 16))));
        QVERIFY(writeBlankPng(m_dir.filePath("deep.png"), 12000, 12000, PNG_COLOR_TYPE_RGB, 16));
        QVERIFY(writeBytes(m_dir.filePath("claiming.ico"), iconHolding(fileBytes(m_dir.filePath("deep.png")).left(64), 1U << 31)));
        QVERIFY(writeInflatingSvgz(m_dir.filePath("drawing.svgz"), 600));
        // Headers that libjpeg and Qt's BMP reader read past a naive look:
        // an application or comment segment whose length is below 2 is empty
        // to libjpeg, and a negative BMP height means rows stored top-down.
        const QByteArray progressive = fileBytes(m_dir.filePath("progressive.jpg"));
        QVERIFY(writeBytes(m_dir.filePath("empty-app0.jpg"), withSegmentFirst(progressive, QByteArray("\xff\xe0\x00\x00", 4))));
        QVERIFY(writeBytes(m_dir.filePath("empty-comment.jpg"), withSegmentFirst(progressive, QByteArray("\xff\xfe\x00\x01", 4))));
        QVERIFY(writeBytes(m_dir.filePath("top-down.bmp"), topDownBmp(QSize(16384, 16384), QByteArray(4, '\0'))));
        QVERIFY(writeBytes(m_dir.filePath("drawing.svg"),
                           "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">"
                           "<rect width=\"10\" height=\"10\" fill=\"red\"/></svg>"));
        for (const char* file : {"progressive.jpg", "restoring.gif", "screen.gif", "deep.png", "claiming.ico", "drawing.svgz",
                                 "empty-app0.jpg", "empty-comment.jpg", "top-down.bmp"})
            QVERIFY(QFileInfo(m_dir.filePath(file)).size() < 1024 * 1024);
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

        // Decoders allocate beyond the picture's pixels; the file's header
        // tells how much. Each file is added to the list: one entry, no icon.
        const auto added = [](const char* name, const char* file, const QString& logLine) {
            QTest::newRow(name) << "addImage" << file << 0 << "entries 1, icon empty" << logLine;
        };
        const QString overBytes = "Picture of %1 x %2 pixels would take %3 bytes to read, over the limit of 1073741824: ";
        const QString progressiveOverBytes = overBytes.arg(16000).arg(16000).arg(Q_INT64_C(2560000000));
        added("progressive JPEG: coefficients of the whole picture", "progressive.jpg", progressiveOverBytes);
        added("GIF that restores its previous picture: a second screen", "restoring.gif",
              overBytes.arg(16000).arg(16000).arg(Q_INT64_C(2048000000)));
        added("GIF whose first frame is smaller than its screen", "screen.gif",
              "Picture of 16001 x 16001 pixels is over the page limit: ");
        added("16-bit PNG: 8 bytes a pixel", "deep.png", overBytes.arg(12000).arg(12000).arg(Q_INT64_C(1152000000)));
        added("icon entry that claims 2 GiB", "claiming.ico",
              "Icon entry claims 2147483648 bytes, more than its file holds: ");
        added("SVGZ that inflates to 600 MiB", "drawing.svgz", "Picture in svgz format is not read as a page: ");
        added("SVG, drawn at any size", "drawing.svg", "Picture in svg format is not read as a page: ");
        added("progressive JPEG behind an APP0 segment of length 0", "empty-app0.jpg", progressiveOverBytes);
        added("progressive JPEG behind a comment of length 1", "empty-comment.jpg", progressiveOverBytes);
        added("top-down BMP: a negative height", "top-down.bmp", "Picture of 16384 x 16384 pixels is over the page limit: ");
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

    // Ordinary pictures of every kind the open dialogs offer (TIFF has no Qt
    // reader in this build), and the other raster kinds Qt reads, offered as
    // "all files", read as Qt's own reader reads them, their header telling
    // the picture's size: A4 pages at 600 dpi, 16-bit scans, large photos.
    // A file named in sameAs holds the same picture stored another way.
    void ordinaryPicturesRead_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("sameAs");
        QVERIFY(m_ordinary.isValid());
        const auto path = [this](const char* file) { return m_ordinary.filePath(file); };
        const QSize a4At600(4961, 7016);
        const QSize a4At300(2480, 3508);
        const QSize photo(6000, 4000);
        QVERIFY(writeBlankPng(path("a4-600dpi-colour.png"), a4At600.width(), a4At600.height(), PNG_COLOR_TYPE_RGB));
        QVERIFY(writeBlankPng(path("a4-600dpi-16bit-colour.png"), a4At600.width(), a4At600.height(), PNG_COLOR_TYPE_RGB, 16));
        QVERIFY(writeBlankPng(path("a4-600dpi-16bit-grey.png"), a4At600.width(), a4At600.height(), PNG_COLOR_TYPE_GRAY, 16));
        QVERIFY(writeBlankPng(path("a4-600dpi-bw.png"), a4At600.width(), a4At600.height(), PNG_COLOR_TYPE_GRAY, 1));
        QVERIFY(writeBlankPng(path("palette.png"), a4At300.width(), a4At300.height(), PNG_COLOR_TYPE_PALETTE, 4));
        QVERIFY(saveAs(drawnPicture(a4At300, QImage::Format_ARGB32), path("drawing-alpha.png"), "png"));
        QVERIFY(saveAs(drawnPicture(photo, QImage::Format_RGB32), path("photo.jpg"), "jpeg"));
        QVERIFY(saveAs(drawnPicture(photo, QImage::Format_RGB32), path("photo-progressive.jpg"), "jpeg", true));
        QVERIFY(saveAs(drawnPicture(a4At300, QImage::Format_Grayscale8), path("page-grey.jpeg"), "jpeg"));
        QVERIFY(saveAs(drawnPicture(a4At300, QImage::Format_RGB32), path("page.bmp"), "bmp"));
        QVERIFY(saveAs(drawnPicture(a4At300, QImage::Format_Indexed8), path("page-256.bmp"), "bmp"));
        QVERIFY(writeBytes(path("page-top-down.bmp"), topDownBmp(a4At300, bmpRows(drawnPicture(a4At300, QImage::Format_RGB32)))));
        const QHash<QString, QString> sameAs = {{"page-top-down.bmp", "page.bmp"}};
        QVERIFY(writeBytes(path("stripes.gif"), stripedGif(QSize(640, 480), 1, 0)));
        QVERIFY(writeBytes(path("animation.gif"), stripedGif(QSize(320, 240), 3, 3)));
        QVERIFY(saveAs(drawnPicture(QSize(64, 48), QImage::Format_Indexed8), path("icon.xpm"), "xpm"));
        QVERIFY(saveAs(drawnPicture(QSize(48, 48), QImage::Format_ARGB32), path("icon.ico"), "ico"));
        QByteArray png;
        QBuffer buffer(&png);
        QVERIFY(buffer.open(QIODevice::WriteOnly) && drawnPicture(QSize(300, 200), QImage::Format_ARGB32).save(&buffer, "PNG"));
        QVERIFY(writeBytes(path("png-icon.ico"), iconHolding(png)));
        QVERIFY(saveAs(drawnPicture(a4At300, QImage::Format_RGB32), path("page.ppm"), "ppm"));
        QVERIFY(saveAs(drawnPicture(a4At300, QImage::Format_Grayscale8), path("page.pgm"), "pgm"));
        QVERIFY(saveAs(drawnPicture(a4At300, QImage::Format_Mono), path("page.pbm"), "pbm"));
        QVERIFY(saveAs(drawnPicture(QSize(64, 48), QImage::Format_Mono), path("mark.xbm"), "xbm"));
        for (const QString& file : QDir(m_ordinary.path()).entryList(QDir::Files, QDir::Name))
            QTest::newRow(qPrintable(file)) << file << sameAs.value(file);
    }
    void ordinaryPicturesRead()
    {
        QFETCH(QString, file);
        QFETCH(QString, sameAs);
        const QString path = m_ordinary.filePath(file);
        QImageReader reader(path);
        reader.setDecideFormatFromContent(true);
        reader.setAutoTransform(false);
        const QImage expected = reader.read();
        QVERIFY2(!expected.isNull(), qPrintable(reader.errorString()));
        const ImageFileHeader header = readImageFileHeader(path);
        QVERIFY(header.readable);
        QCOMPARE(header.size, expected.size());
        const QImage picture = readImageFile(path);
        QCOMPARE(picture.format(), expected.format());
        QVERIFY(picture == expected);
        if (!sameAs.isEmpty())
            QVERIFY(picture == readImageFile(m_ordinary.filePath(sameAs)));
    }

private:
    QTemporaryDir m_dir;
    QTemporaryDir m_ordinary;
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
