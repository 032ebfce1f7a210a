// Conversion of transferred bitmaps, the resolution fixed-point number and the
// recognition of the window-close message: the parts of the scan run that
// need no Data Source Manager.
#include <QtTest>

#include <cstring>
#include <functional>
#include <xcb/xcb.h>

#include "core/InputLimits.h"
#include "platform/twain/BitmapTypes.h"
#include "scanner/CapabilityValue.h"
#include "scanner/DibImage.h"
#include "scanner/WindowCloseMessage.h"

namespace {

int stride(int bits, int width)
{
    return ((bits * width + 31) / 32) * 4;
}

// Grey level of colour table entry i in a ramp of n entries.
int level(int i, int n)
{
    return n > 1 ? i * 255 / (n - 1) : 0;
}

// A DIB as a source hands it over: header, colour table, bottom-up padded rows.
// Pixel (x, y) (y counted from the top) gets index (x + 3 * y) % entries for
// 8 bits, colour (x, y, x ^ y) for 24 bits and (x + y) % 2 for 1 bit. A header
// larger than 40 bytes is padded with zeros; `entries` >= 0 is written as
// biClrUsed (for 24 bits the table then holds junk the pixels never use).
QByteArray makeDib(int bits, int width, int height, bool writeSizeImage = false, int headerSize = 40,
                   int entries = -1)
{
    const int tableEntries = entries >= 0 ? entries : bits == 1 ? 2 : bits == 8 ? 256 : 0;
    const int rowBytes = stride(bits, width);
    const int pixelOffset = headerSize + tableEntries * 4;
    QByteArray block(pixelOffset + rowBytes * height, '\0');
    BITMAPINFOHEADER h;
    std::memset(&h, 0, sizeof h);
    h.biSize = static_cast<uint32_t>(headerSize);
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<uint16_t>(bits);
    h.biSizeImage = writeSizeImage ? static_cast<uint32_t>(rowBytes * height) : 0;
    h.biXPelsPerMeter = h.biYPelsPerMeter = 11811;
    h.biClrUsed = entries >= 0 ? static_cast<uint32_t>(entries) : 0;
    std::memcpy(block.data(), &h, sizeof h);
    auto* table = reinterpret_cast<RGBQUAD*>(block.data() + headerSize);
    for (int i = 0; i < tableEntries; ++i) {
        const uint8_t v = bits == 24 ? 0x7f : static_cast<uint8_t>(level(i, tableEntries));
        table[i] = RGBQUAD{v, v, v, 0};
    }
    auto* pixels = reinterpret_cast<uint8_t*>(block.data() + pixelOffset);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = pixels + (height - 1 - y) * rowBytes;
        for (int x = 0; x < width; ++x) {
            if (bits == 8) {
                row[x] = static_cast<uint8_t>((x + 3 * y) % tableEntries);
            } else if (bits == 24) {
                row[3 * x] = static_cast<uint8_t>(x ^ y); // blue
                row[3 * x + 1] = static_cast<uint8_t>(y);
                row[3 * x + 2] = static_cast<uint8_t>(x);
            } else if ((x + y) % 2) {
                row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            }
        }
    }
    return block;
}

BITMAPINFOHEADER& headerOf(QByteArray& block)
{
    return *reinterpret_cast<BITMAPINFOHEADER*>(block.data());
}

QRgb expected(int bits, int x, int y, int entries = 256)
{
    if (bits == 8) {
        const int v = level((x + 3 * y) % entries, entries);
        return qRgb(v, v, v);
    }
    if (bits == 24)
        return qRgb(x & 0xff, y & 0xff, (x ^ y) & 0xff);
    return (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
}

} // namespace

class TestDibImage : public QObject
{
    Q_OBJECT

private slots:
    void convertsEveryDepth_data();
    void convertsEveryDepth();
    void oddWidthWithoutImageSize();
    void bitMasksBeforeTheTable();
    void pagePixelLimit();
    void topDownBitmap();
    void refusesWhatDoesNotFit_data();
    void refusesWhatDoesNotFit();
    void fix32_data();
    void fix32();
    void capabilityValueBytes();
    void windowCloseMessage();
};

void TestDibImage::convertsEveryDepth_data()
{
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("sizeImageGiven");
    QTest::addColumn<int>("headerSize");
    QTest::addColumn<int>("entries"); // biClrUsed, -1 for 0
    QTest::newRow("1 bit, width 101") << 1 << 101 << 7 << false << 40 << -1;
    QTest::newRow("1 bit, width 32, size given") << 1 << 32 << 5 << true << 40 << -1;
    QTest::newRow("1 bit, 2 entries declared") << 1 << 101 << 7 << false << 40 << 2;
    QTest::newRow("8 bit, width 101") << 8 << 101 << 10 << false << 40 << -1;
    QTest::newRow("8 bit, width 4, size given") << 8 << 4 << 3 << true << 40 << -1;
    // Pixels right after a short table, not 256 entries further on.
    QTest::newRow("8 bit, 16-entry table") << 8 << 101 << 10 << false << 40 << 16;
    QTest::newRow("8 bit, V4 header") << 8 << 20 << 5 << false << 108 << -1;
    QTest::newRow("8 bit, V5 header, 64 entries") << 8 << 33 << 6 << true << 124 << 64;
    QTest::newRow("24 bit, width 101") << 24 << 101 << 9 << false << 40 << -1;
    QTest::newRow("24 bit, width 3, size given") << 24 << 3 << 2 << true << 40 << -1;
    // Pixels after a table that 24 bits do not need.
    QTest::newRow("24 bit with a 3-entry table") << 24 << 101 << 9 << false << 40 << 3;
    QTest::newRow("24 bit, V5 header, 16 entries") << 24 << 7 << 3 << true << 124 << 16;
}

void TestDibImage::convertsEveryDepth()
{
    QFETCH(int, bits);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, sizeImageGiven);
    QFETCH(int, headerSize);
    QFETCH(int, entries);

    const QByteArray block = makeDib(bits, width, height, sizeImageGiven, headerSize, entries);
    const QByteArray bmp = bmpFileFromDib(block.constData(), quint64(block.size()));
    // A plain header and a full table for the depth.
    const int fullTable = bits == 24 ? 0 : 4 << bits;
    QCOMPARE(bmp.size(), 14 + 40 + fullTable + stride(bits, width) * height);

    QImage image;
    QVERIFY(image.loadFromData(bmp, "bmp"));
    QCOMPARE(image.size(), QSize(width, height));
    const int ramp = bits == 8 && entries > 0 ? entries : 256;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            QCOMPARE(image.pixel(x, y), expected(bits, x, y, ramp));

    // The PNG written from it holds the same pixels.
    QTemporaryDir dir;
    const QString path = dir.filePath("page.png");
    QVERIFY(image.save(path));
    QImage reread(path);
    QCOMPARE(reread.convertToFormat(QImage::Format_RGB32), image.convertToFormat(QImage::Format_RGB32));
}

void TestDibImage::oddWidthWithoutImageSize()
{
    // Width 101 at 8 bits: rows padded to 104 bytes.
    const QByteArray block = makeDib(8, 101, 10);
    QCOMPARE(block.size(), 1064 + 1040);
    const QByteArray bmp = bmpFileFromDib(block.constData(), quint64(block.size()));
    QCOMPARE(bmp.size(), 14 + 1064 + 1040);

    BITMAPFILEHEADER file;
    std::memcpy(&file, bmp.constData(), sizeof file);
    QCOMPARE(file.bfType, uint16_t(0x4D42));
    QCOMPARE(file.bfSize, uint32_t(14 + 1064 + 1040));
    QCOMPARE(file.bfOffBits, uint32_t(1078));
    BITMAPINFOHEADER info;
    std::memcpy(&info, bmp.constData() + 14, sizeof info);
    QCOMPARE(info.biSizeImage, uint32_t(1040));
}

void TestDibImage::topDownBitmap()
{
    // Rows stored top first, as a negative height says.
    QByteArray block = makeDib(24, 5, 4);
    const int rowBytes = stride(24, 5);
    QByteArray flipped = block.left(40);
    for (int r = 3; r >= 0; --r)
        flipped += block.mid(40 + r * rowBytes, rowBytes);
    headerOf(flipped).biHeight = -4;
    const QByteArray bmp = bmpFileFromDib(flipped.constData(), quint64(flipped.size()));
    QImage image;
    QVERIFY(image.loadFromData(bmp, "bmp"));
    QCOMPARE(image.size(), QSize(5, 4));
    QCOMPARE(image.pixel(4, 0), expected(24, 4, 0));
    QCOMPARE(image.pixel(1, 3), expected(24, 1, 3));
}

void TestDibImage::bitMasksBeforeTheTable()
{
    // A 40-byte header with BI_BITFIELDS is followed by three masks; the
    // table and the pixels come after them, and so do they in the file.
    const QByteArray plain = makeDib(8, 5, 2, true);
    QByteArray block = plain.left(40) + QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c", 12)
                       + plain.mid(40);
    headerOf(block).biCompression = 3;
    const QByteArray bmp = bmpFileFromDib(block.constData(), quint64(block.size()));
    QCOMPARE(bmp.size(), 14 + block.size());
    BITMAPFILEHEADER file;
    std::memcpy(&file, bmp.constData(), sizeof file);
    QCOMPARE(file.bfOffBits, uint32_t(14 + 40 + 12 + 1024));
    QCOMPARE(bmp.mid(14 + 40, 12), block.mid(40, 12));
    QCOMPARE(bmp.mid(int(file.bfOffBits)), plain.mid(40 + 1024));

    // Cut short by one byte, the same bitmap no longer fits its block.
    QVERIFY(bmpFileFromDib(block.constData(), quint64(block.size() - 1)).isEmpty());
}

void TestDibImage::pagePixelLimit()
{
    // 1-bit pages whose pixels fit their block: at the limit and just past it.
    QCOMPARE(InputLimits::kMaxPagePixels, 16000LL * 16000);
    const QByteArray atLimit = makeDib(1, 16000, 16000);
    QVERIFY(!bmpFileFromDib(atLimit.constData(), quint64(atLimit.size())).isEmpty());
    const QByteArray beyond = makeDib(1, 16001, 16000);
    QVERIFY(bmpFileFromDib(beyond.constData(), quint64(beyond.size())).isEmpty());
}

void TestDibImage::refusesWhatDoesNotFit_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<int>("blockSize");

    const QByteArray grey = makeDib(8, 101, 10);
    QTest::newRow("shorter than the header") << grey << 39;
    QTest::newRow("palette cut off") << grey << 1000;
    QTest::newRow("last row cut off") << grey << grey.size() - 1;
    QTest::newRow("1 bit, rows cut off") << makeDib(1, 101, 7) << makeDib(1, 101, 7).size() - 16;
    // The grey bitmap with one header field changed, given whole.
    const auto greyRow = [&grey](const char* name, const std::function<void(BITMAPINFOHEADER&)>& change) {
        QByteArray b = grey;
        change(headerOf(b));
        QTest::newRow(name) << b << b.size();
    };
    greyRow("declared image size beyond the block", [](BITMAPINFOHEADER& h) { h.biSizeImage = 1041; });
    greyRow("declared image size below the rows", [](BITMAPINFOHEADER& h) { h.biSizeImage = 1039; });
    greyRow("header larger than the block leaves room for", [](BITMAPINFOHEADER& h) { h.biSize = 124; });
    greyRow("header size beyond the block", [](BITMAPINFOHEADER& h) { h.biSize = 0xfffffff0u; });
    greyRow("header size below 40", [](BITMAPINFOHEADER& h) { h.biSize = 12; });
    greyRow("colour table beyond the block", [](BITMAPINFOHEADER& h) { h.biClrUsed = 0xffffffffu; });
    greyRow("257 entries: one too many for the block", [](BITMAPINFOHEADER& h) { h.biClrUsed = 257; });
    greyRow("4 bits", [](BITMAPINFOHEADER& h) { h.biBitCount = 4; });
    QByteArray colour = makeDib(24, 8, 8);
    headerOf(colour).biBitCount = 32;
    QTest::newRow("32 bits") << colour << colour.size();
    greyRow("no width", [](BITMAPINFOHEADER& h) { h.biWidth = 0; });
    greyRow("no height", [](BITMAPINFOHEADER& h) { h.biHeight = 0; });
    greyRow("huge dimensions", [](BITMAPINFOHEADER& h) { h.biWidth = h.biHeight = 0x7fffffff; });
    greyRow("most negative height", [](BITMAPINFOHEADER& h) { h.biHeight = -0x7fffffff - 1; });
}

void TestDibImage::refusesWhatDoesNotFit()
{
    QFETCH(QByteArray, block);
    QFETCH(int, blockSize);
    // Copy exactly blockSize bytes so that a read past them would leave the
    // allocation (and show under a memory checker).
    QScopedArrayPointer<char> exact(new char[blockSize]);
    std::memcpy(exact.data(), block.constData(), static_cast<size_t>(blockSize));
    QVERIFY(bmpFileFromDib(exact.data(), quint64(blockSize)).isEmpty());
}

void TestDibImage::fix32_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("whole");
    QTest::addColumn<int>("frac");
    QTest::newRow("300") << 300.0 << 300 << 0;
    QTest::newRow("1500") << 1500.0 << 1500 << 0;
    QTest::newRow("72.25") << 72.25 << 72 << 16384;
    QTest::newRow("150.5") << 150.5 << 150 << 32768;
    QTest::newRow("0.1 rounds to nearest 1/65536") << 0.1 << 0 << 6554;
    QTest::newRow("-1.5 arithmetic shift") << -1.5 << -2 << 32769;
}

void TestDibImage::fix32()
{
    QFETCH(double, value);
    QFETCH(int, whole);
    QFETCH(int, frac);
    const TW_FIX32 f = toFix32(value);
    QCOMPARE(int(f.Whole), whole);
    QCOMPARE(int(f.Frac), frac);
}

void TestDibImage::capabilityValueBytes()
{
    const CapabilityValue count = CapabilityValue::int16(-1);
    QCOMPARE(count.itemType, TW_UINT16(TWTY_INT16));
    QCOMPARE(count.size, 2);
    QCOMPARE(count.bytes[0], uchar(0xff));
    QCOMPARE(count.bytes[1], uchar(0xff));

    const CapabilityValue res = CapabilityValue::fix32(toFix32(300));
    QCOMPARE(res.itemType, TW_UINT16(TWTY_FIX32));
    QCOMPARE(res.size, 4);
    TW_FIX32 back;
    std::memcpy(&back, res.bytes, 4);
    QCOMPARE(int(back.Whole), 300);

    const CapabilityValue on = CapabilityValue::boolean(true);
    QCOMPARE(on.itemType, TW_UINT16(TWTY_BOOL));
    QCOMPARE(on.size, 2);
    QCOMPARE(on.bytes[0], uchar(1));
}

void TestDibImage::windowCloseMessage()
{
    WindowCloseMessage::setAtoms(301, 302);
    xcb_client_message_event_t close;
    std::memset(&close, 0, sizeof close);
    close.response_type = XCB_CLIENT_MESSAGE;
    close.format = 32;
    close.type = 301;
    close.data.data32[0] = 302;
    QVERIFY(WindowCloseMessage::isCloseRequest("xcb_generic_event_t", &close));

    close.response_type = XCB_CLIENT_MESSAGE | 0x80; // sent by another client, as window managers do
    QVERIFY(WindowCloseMessage::isCloseRequest("xcb_generic_event_t", &close));

    xcb_client_message_event_t takeFocus = close;
    takeFocus.data.data32[0] = 303;
    QVERIFY(!WindowCloseMessage::isCloseRequest("xcb_generic_event_t", &takeFocus));

    xcb_client_message_event_t otherType = close;
    otherType.type = 304;
    QVERIFY(!WindowCloseMessage::isCloseRequest("xcb_generic_event_t", &otherType));

    xcb_generic_event_t keyPress;
    std::memset(&keyPress, 0, sizeof keyPress);
    keyPress.response_type = XCB_KEY_PRESS;
    QVERIFY(!WindowCloseMessage::isCloseRequest("xcb_generic_event_t", &keyPress));

    QVERIFY(!WindowCloseMessage::isCloseRequest("windows_generic_MSG", &close));
    QVERIFY(!WindowCloseMessage::isCloseRequest("xcb_generic_event_t", nullptr));
}

QTEST_MAIN(TestDibImage)
#include "tst_dibimage.moc"
