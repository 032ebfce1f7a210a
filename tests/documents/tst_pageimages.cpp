// Page files written by the scanner's fast PNG writer, the cache of their
// decoded pictures, and the read-ahead that works on several pages at once.

#include "core/DecodedPageCache.h"
#include "core/ImageFiles.h"
#include "core/PageImageFiles.h"
#include "core/PageReadAhead.h"
#include "documents/ThumbnailListWidget.h"
#include "PagePatterns.h"
#include "TestSupport.h"

#include <QAtomicInt>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QRandomGenerator>
#include <QThread>

namespace {

// A page with sensor-like noise, which is what makes PNG slow and large.
QImage noisyPage(int w, int h, quint32 seed)
{
    QImage image(w, h, QImage::Format_RGB32);
    QRandomGenerator rng(seed);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int base = (x / 40 + y / 40) % 3 == 0 ? 40 : 235;
            const auto n = [&] { return qBound(0, base + int(rng.bounded(7u)) - 3, 255); };
            row[x] = qRgb(n(), n(), n());
        }
    }
    image.setDotsPerMeterX(11811); // 300 dpi
    image.setDotsPerMeterY(11811);
    return image;
}

// Clean content as a program renders it: antialiased glyphs on white, no noise.
QImage textPage(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    QFont font = p.font();
    font.setPixelSize(19);
    p.setFont(font);
    for (int y = 40, line = 0; y < h - 20; y += 27, ++line) {
        p.setPen(line % 9 == 0 ? QColor(20, 60, 150) : QColor(20, 20, 20));
        p.drawText(60, y, QStringLiteral("Line %1 of a rendered page: ordinary words, 300 dpi and 2480 x 3508.")
                              .arg(line));
    }
    return image;
}

// One small tile of glyphs and strokes repeated over the page.
QImage glyphPattern(int w, int h)
{
    QImage tile(173, 61, QImage::Format_RGB32);
    tile.fill(Qt::white);
    QPainter tp(&tile);
    tp.setRenderHint(QPainter::Antialiasing);
    tp.setPen(QPen(QColor(30, 30, 90), 3));
    tp.drawEllipse(QRectF(8, 12, 30, 36));
    tp.drawLine(QPointF(50, 50), QPointF(80, 10));
    tp.drawText(95, 40, QStringLiteral("Ag3&%"));
    tp.end();
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.drawTiledPixmap(image.rect(), QPixmap::fromImage(tile));
    return image;
}

// Clean synthetic text: off-white paper, text rows whose ink follows a slanted
// pattern (each row the one above shifted by 5 pixels, period 29), a blue bar.
// Its repeats lie a row or a period back, beyond what run lengths find.
// `wholePage` inks every row from edge to edge instead, as a fine hatching.
QImage textPattern(int w, int h, bool wholePage = false)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(246, 243, 235));
    const int margin = wholePage ? 0 : w / 10;
    for (int y = wholePage ? 0 : h / 12; y < h - (wholePage ? 0 : h / 12); ++y) {
        if (!wholePage && y % 60 >= 36) // 36 rows of text, 24 of paper
            continue;
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = margin; x < w - margin; ++x) {
            if ((x * 13 + y * 7) % 29 < 11)
                row[x] = qRgb(25, 25, 30);
        }
    }
    if (!wholePage)
        QPainter(&image).fillRect(QRect(margin, h / 25, w - 2 * margin, h / 40), QColor(30, 70, 170));
    return image;
}

QImage greyPalette(const QImage& rgb, QImage::Format format)
{
    QVector<QRgb> greys;
    for (int i = 0; i < 256; ++i)
        greys << qRgb(i, i, i);
    if (format == QImage::Format_Indexed8)
        return rgb.convertToFormat(QImage::Format_Indexed8, greys);
    return rgb.convertToFormat(QImage::Format_Mono, QVector<QRgb>{qRgb(0, 0, 0), qRgb(255, 255, 255)},
                               Qt::ThresholdDither);
}

QImage decodeFile(const QString& path)
{
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    return reader.read();
}

} // namespace

class PageImagesTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        DecodedPageCache::instance().clear();
        QVERIFY(m_dir.isValid());
    }

    void losslessRoundTrip_data()
    {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<bool>("decodesToSameFormat");
        const QImage page = noisyPage(301, 203, 1);
        QImage alpha = page.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < alpha.height(); ++y)
            alpha.setPixel(y % alpha.width(), y, qRgba(10, 200, 30, y % 256));
        // The three layouts a scan delivers, then the others a caller may hand in.
        QTest::newRow("colour scan") << page << true;
        QTest::newRow("grey scan") << greyPalette(page, QImage::Format_Indexed8) << true;
        QTest::newRow("black and white scan") << greyPalette(page, QImage::Format_Mono) << true;
        QTest::newRow("alpha") << alpha << true;
        QTest::newRow("grayscale8") << page.convertToFormat(QImage::Format_Grayscale8) << true;
        QTest::newRow("rgb888") << page.convertToFormat(QImage::Format_RGB888) << false;
        QTest::newRow("16-bit channels") << page.convertToFormat(QImage::Format_RGBA64) << false;
        // Enough rows for several bands, each deflated its own way, all in one
        // stream: shading (Up filter), hatching (told from noise by a probe),
        // glyphs (unfiltered) and noise (the fast stream).
        QImage mixed(640, 2400, QImage::Format_RGB32);
        QPainter painter(&mixed);
        painter.drawImage(0, 0, shadingPattern(640, 600));
        painter.drawImage(0, 600, textPattern(640, 600, true));
        painter.drawImage(0, 1200, glyphPattern(640, 600));
        painter.drawImage(0, 1800, noisyPage(640, 600, 8));
        painter.end();
        QTest::newRow("clean and noisy bands") << mixed << true;
    }

    void losslessRoundTrip()
    {
        QFETCH(QImage, image);
        QFETCH(bool, decodesToSameFormat);
        const QString path = m_dir.filePath(QString("%1.png").arg(QTest::currentDataTag()));
        QVERIFY(writePageImage(image, path));
        QCOMPARE(QImageReader(path).format(), QByteArray("png"));
        const QImage decoded = decodeFile(path);
        QCOMPARE(decoded.size(), image.size());
        QCOMPARE(decoded.convertToFormat(QImage::Format_ARGB32), image.convertToFormat(QImage::Format_ARGB32));
        QCOMPARE(decoded.dotsPerMeterX(), image.dotsPerMeterX());
        QByteArray report;
        QCOMPARE(runTool("python3", {QStringLiteral(QV_TEST_DATA_DIR "/png_check.py"), path}, &report), 0);
        QVERIFY2(report.startsWith("ok "), report.constData());

        // The picture the cache serves is the one the file decodes to, so
        // everything made from it (thumbnail, JPEG value) is as before.
        const QImage cached = DecodedPageCache::instance().find(path);
        if (decodesToSameFormat) {
            QCOMPARE(cached.format(), decoded.format());
            QCOMPARE(cached, decoded);
        }
    }

    void sizeAgainstQtWriter_data()
    {
        QTest::addColumn<QImage>("page");
        QTest::addColumn<double>("mostTimesQt");
        // Level 1 with the Up filter stays within 5% of Qt's level 6 on noise;
        // clean pages need matches further back than run lengths reach.
        QTest::newRow("noisy scan") << noisyPage(1240, 1754, 2) << 1.05;
        QTest::newRow("rendered text") << textPage(1240, 1754) << 1.15;
        QTest::newRow("glyph pattern") << glyphPattern(1240, 1754) << 1.15;
        // Repeats a row or a period back, in colour and in pure black and
        // white stored as colour; and shading that steps from row to row,
        // which only the Up filter turns into repeats.
        QTest::newRow("text pattern") << textPattern(1240, 1754) << 1.15;
        QTest::newRow("text pattern, black and white as colour")
            << textPattern(1240, 1754)
                   .convertToFormat(QImage::Format_Mono, Qt::ThresholdDither)
                   .convertToFormat(QImage::Format_RGB32)
            << 1.15;
        QTest::newRow("shading") << shadingPattern(1240, 1754) << 1.15;
        // Fine hatching over the whole page: run lengths leave it at a quarter
        // of its raw size, no smaller than faint noise.
        QTest::newRow("hatching") << textPattern(1240, 1754, true) << 1.15;
    }

    void sizeAgainstQtWriter()
    {
        QFETCH(QImage, page);
        QFETCH(double, mostTimesQt);
        QImage blank(page.size(), page.format());
        blank.fill(Qt::white);
        QVERIFY(page != blank); // glyphs were drawn
        const QString qt = m_dir.filePath("qt.png");
        const QString ours = m_dir.filePath("ours.png");
        QVERIFY(page.save(qt));
        QVERIFY(writeFastPng(page, ours));
        const double ratio = double(QFileInfo(ours).size()) / QFileInfo(qt).size();
        QVERIFY2(ratio <= mostTimesQt, qPrintable(QString::number(ratio)));
        // An uncompressed file would be 3 bytes a pixel.
        QVERIFY(QFileInfo(ours).size() < qint64(page.width()) * page.height() * 3 * 3 / 4);
        QCOMPARE(decodeFile(ours), page);
    }

    void writeFailures()
    {
        const QImage page = noisyPage(64, 64, 3);
        const QString missing = m_dir.filePath("no/such/folder/page.png");
        QVERIFY(!writePageImage(page, missing));
        QVERIFY(DecodedPageCache::instance().find(missing).isNull());
        QVERIFY(!writeFastPng(page, QStringLiteral("/dev/full"))); // no space left
        QVERIFY(!writePageImage(QImage(), m_dir.filePath("null.png")));
        QVERIFY(!QFile::exists(m_dir.filePath("null.png")));
        // A page that does not fit is not left behind half written; a device is left alone.
        const QImage bigPage = noisyPage(400, 400, 4);
        for (const char* name : {"full.png", "full.jpg"}) {
            FileSizeLimit limit(4096);
            QVERIFY2(!writePageImage(bigPage, m_dir.filePath(name)), name);
            QVERIFY(!QFile::exists(m_dir.filePath(name)));
        }
        QVERIFY(!writePageImage(page, QStringLiteral("/dev/full")));
        QVERIFY(QFileInfo::exists(QStringLiteral("/dev/full")));
    }

    void cacheServesOnlyTheFileAsWritten()
    {
        DecodedPageCache& cache = DecodedPageCache::instance();
        const QString path = m_dir.filePath("page.png");
        const QImage page = noisyPage(120, 90, 4);
        QVERIFY(writePageImage(page, path));
        QCOMPARE(readImageFile(path), page);

        // The JPEG value from the cache is byte for byte the one from the file.
        ThumbnailListWidget list;
        const QString fromCache = list.imageFileToBase64(path);
        cache.clear();
        QCOMPARE(fromCache, list.imageFileToBase64(path));
        QVERIFY(!fromCache.isEmpty());

        // Rewritten by someone else (another size): the file is read again.
        QVERIFY(writePageImage(page, path));
        const QImage other = noisyPage(60, 40, 5);
        QTest::qWait(20); // a later modification time as well
        QVERIFY(other.save(path));
        QVERIFY(cache.find(path).isNull());
        QCOMPARE(readImageFile(path).size(), other.size());

        // Removed by the file's owner.
        QVERIFY(writePageImage(page, path));
        QVERIFY(QFile::remove(path));
        QVERIFY(readImageFile(path).isNull());
    }

    void listDropsRewrittenPages()
    {
        DecodedPageCache& cache = DecodedPageCache::instance();
        ThumbnailListWidget list;
        const QString path = m_dir.filePath("rotated.png");
        const QImage page = noisyPage(100, 50, 6);
        QVERIFY(writePageImage(page, path));
        list.addImage(path);
        list.rotateImage(0, 90);
        QVERIFY(cache.find(path).isNull());
        QCOMPARE(readImageFile(path).size(), QSize(50, 100));
    }

    void cacheIsBounded()
    {
        DecodedPageCache& cache = DecodedPageCache::instance();
        const QImage page = noisyPage(80, 60, 7);
        QStringList paths;
        for (int i = 0; i < DecodedPageCache::kMaxPages + 3; ++i) {
            paths << m_dir.filePath(QString("p%1.png").arg(i));
            QVERIFY(writePageImage(page, paths.last()));
        }
        QCOMPARE(cache.size(), DecodedPageCache::kMaxPages);
        QVERIFY(cache.find(paths.first()).isNull()); // the oldest went first
        QVERIFY(!cache.find(paths.last()).isNull());

        // A picture larger than the whole cache is not kept.
        const qint64 side = qint64(std::sqrt(double(DecodedPageCache::kMaxBytes) / 4)) + 64;
        QImage huge{int(side), int(side), QImage::Format_RGB32};
        huge.fill(Qt::white);
        cache.insert(paths.last(), huge);
        QVERIFY(cache.find(paths.last()).isNull());
    }

    void readAheadKeepsOrderAndBound()
    {
        QStringList names;
        for (int i = 0; i < 40; ++i)
            names << QString::number(i);
        QAtomicInt running = 0;
        QAtomicInt most = 0;
        const auto work = [&](const QString& name) {
            const int now = ++running;
            int seen = most.loadAcquire();
            while (now > seen && !most.testAndSetOrdered(seen, now))
                seen = most.loadAcquire();
            QThread::usleep(name.toInt() % 3 == 0 ? 3000 : 200); // later pages often finish first
            --running;
            return name.toInt();
        };
        PageReadAhead<int> pages(names, work, 3);
        for (int i = 0; i < names.size(); ++i)
            QCOMPARE(pages.next(), i);
        QVERIFY(!pages.hasNext());
        QVERIFY(most.loadAcquire() <= 4); // three ahead plus the one being handed out

        // Dropped half-way: work in flight is waited for, nothing dangles.
        {
            PageReadAhead<int> early(names, work, 4);
            QCOMPARE(early.next(), 0);
        }
        QCOMPARE(running.loadAcquire(), 0);
    }

private:
    QTemporaryDir m_dir;
};

QTEST_MAIN(PageImagesTest)
#include "tst_pageimages.moc"
