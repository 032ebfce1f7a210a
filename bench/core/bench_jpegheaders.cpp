// Mutates the headers of generated JPEG files and checks, for each variant,
// that whenever reading it the way Qt's JPEG reader does would allocate more
// than kMaxDecodeBytes, the estimate made before decoding says so. The truth
// is libjpeg itself: its header reader on the variant, then its start of
// decompression, stopped before the first scan's data, with what it
// allocates measured, plus the picture Qt makes for its output.
//
// Usage: bench_jpegheaders [variants] [seed]

#include "core/ImageFilesDecodeBytes.h"
#include "core/InputLimits.h"
#include "tests/JpegClaiming.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <csetjmp>
#include <malloc.h>
#include <random>

#include <jpeglib.h>
#include <jerror.h>

namespace {

struct Failure {
    jpeg_error_mgr manager;
    jmp_buf jump;
};

// Replaces libjpeg's error_exit so that any error jumps back to the setjmp in libjpegTruth instead
// of ending the process; the cast works because the error manager is Failure's first member.
void failed(j_common_ptr cinfo)
{
    longjmp(reinterpret_cast<Failure*>(cinfo->err)->jump, 1);
}

// Drops libjpeg's warnings and trace messages, which the damaged variants produce in numbers.
void quiet(j_common_ptr, int) {}

// The whole file in memory; past its end the header reader is given an end
// marker as Qt's source gives it, and decompression is suspended instead,
// so that no scan is decoded.
struct Source {
    jpeg_source_mgr manager;
    bool suspend = false;
};

const JOCTET kEnd[] = {0xff, 0xd9};

void noop(j_decompress_ptr) {}

// Until suspend is set, every request gets the same two bytes again, so the header reader never
// runs dry. Once it is set, FALSE makes libjpeg suspend rather than wait for scan data.
boolean fill(j_decompress_ptr cinfo)
{
    auto* source = reinterpret_cast<Source*>(cinfo->src);
    if (source->suspend)
        return FALSE;
    source->manager.next_input_byte = kEnd;
    source->manager.bytes_in_buffer = 2;
    return TRUE;
}

// Skips across refills. If fill suspends, the rest of the count is dropped. Example: 5 bytes
// buffered, skip 7: count falls to 2, fill supplies 2 bytes, the loop stops because 2 > 2 fails,
// and both are consumed.
void skip(j_decompress_ptr cinfo, long count)
{
    while (count > long(cinfo->src->bytes_in_buffer)) {
        count -= long(cinfo->src->bytes_in_buffer);
        if (!fill(cinfo))
            return;
    }
    cinfo->src->next_input_byte += count;
    cinfo->src->bytes_in_buffer -= size_t(count);
}

// Heap in use according to glibc: arena bytes in use plus mmapped blocks. Only the difference
// between two calls is used.
qint64 heapBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

// What libjpeg and Qt's picture take for bytes, or -1 when libjpeg or Qt
// refuses the file before anything is decoded.
struct Truth {
    qint64 bytes = -1;
    int width = 0;
    int height = 0;
    bool multipleScans = false;
};

Truth libjpegTruth(const QByteArray& bytes)
{
    Truth truth;
    jpeg_decompress_struct cinfo;
    Failure failure;
    cinfo.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = failed;
    failure.manager.emit_message = quiet;
    Source source;
    volatile qint64 before = heapBytes();
    // The error path. Width is set only once the output dimensions are known, so an out-of-memory
    // error while reading the header still counts as refused (-1), while one during start of
    // decompression counts as over any bound.
    if (setjmp(failure.jump)) {
        // Out of memory while allocating counts as over any bound.
        if (truth.width > 0 && failure.manager.msg_code == JERR_OUT_OF_MEMORY)
            truth.bytes = std::numeric_limits<qint64>::max();
        jpeg_destroy_decompress(&cinfo);
        return truth;
    }
    jpeg_create_decompress(&cinfo);
    source.manager.init_source = noop;
    source.manager.fill_input_buffer = fill;
    source.manager.skip_input_data = skip;
    source.manager.resync_to_restart = jpeg_resync_to_restart;
    source.manager.term_source = noop;
    source.manager.next_input_byte = reinterpret_cast<const JOCTET*>(bytes.constData());
    source.manager.bytes_in_buffer = size_t(bytes.size());
    cinfo.src = &source.manager;
    // Comment, APP1 and APP2 segments are kept whole, up to 0xffff bytes each, rather than
    // skipped, so libjpeg's marker-saving path reads their lengths.
    jpeg_save_markers(&cinfo, JPEG_COM, 0xffff);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xffff);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xffff);
    // With require_image TRUE, anything other than JPEG_HEADER_OK leaves bytes at -1, which the
    // caller counts as refused by libjpeg.
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return truth;
    }
    // Output dimensions and component count come from the header alone; nothing is decoded yet.
    jpeg_calc_output_dimensions(&cinfo);
    const int components = cinfo.output_components;
    if (components != 1 && components != 3 && components != 4) {
        jpeg_destroy_decompress(&cinfo);
        return truth; // Qt makes no picture for it
    }
    truth.width = int(cinfo.output_width);
    truth.height = int(cinfo.output_height);
    truth.multipleScans = jpeg_has_multiple_scans(&cinfo);
    // One row of Qt's picture: 1 byte per pixel for grey, 4 otherwise, rounded up to a multiple of
    // 4. Example: width 1001 gives 1004 bytes grey and 4004 bytes colour.
    const qint64 rowBytes = (qint64(truth.width) * (components == 1 ? 1 : 4) + 3) / 4 * 4;
    source.suspend = true;
    // The rest of the buffer is scan data; emptying it makes the next read suspend, so no scan is
    // decoded.
    source.manager.bytes_in_buffer = 0;
    // The baseline is taken after the header, so only the allocations of the start of
    // decompression and of the row buffer are measured.
    before = heapBytes();
    (cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                              cinfo.output_width * JDIMENSION(components), 1);
    // The return value is ignored: with input suspended it stops before the first scan, but the
    // buffers it has allocated by then stay in the measured heap.
    jpeg_start_decompress(&cinfo);
    // Example: a 1000 x 1000 colour picture adds 4000 * 1000 = 4,000,000 bytes to the heap growth.
    truth.bytes = heapBytes() - before + rowBytes * truth.height;
    jpeg_destroy_decompress(&cinfo);
    return truth;
}

// A marker with a big-endian length field and no payload. Example: segment(0xe0, 1) gives ff e0 00
// 01.
QByteArray segment(uchar marker, int length)
{
    QByteArray bytes;
    bytes.append(char(0xff)).append(char(marker)).append(char(length >> 8)).append(char(length & 0xff));
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Qt's JPEG reader warns of every damaged variant.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    // Defaults are 5000 variants and seed 1; a fixed seed repeats the same variants on every run.
    const int variants = argc > 1 ? atoi(argv[1]) : 5000;
    std::mt19937 random(argc > 2 ? unsigned(atoi(argv[2])) : 1u);
    QTemporaryDir dir;
    const QString path = dir.filePath("variant.jpg");

    QVector<QByteArray> seeds;
    // Five flag combinations for each of seven sides gives 35 plain seeds. The loop below adds
    // seven variants of each, 280 seeds in all.
    for (int side : {8000, 11000, 12000, 13000, 16000, 20000, 30000}) {
        seeds << jpegClaiming(side, side, true, true, true) << jpegClaiming(side, side, true, true, false)
              << jpegClaiming(side, side, false, true, false) << jpegClaiming(side, side, true, false, false)
              << jpegClaiming(side, side, false, false, false);
    }
    // Segments that libjpeg reads as empty, in front of each seed's frame.
    const int plain = seeds.size();
    // Each segment goes right after the first two bytes, ahead of everything else in the seed.
    for (int i = 0; i < plain; ++i)
        for (const QByteArray& empty : {segment(0xe0, 0), segment(0xe0, 1), segment(0xfe, 0), segment(0xfe, 1),
                                        segment(0xe1, 1), segment(0xef, 0), segment(0xdc, 1)})
            seeds << seeds[i].left(2) + empty + seeds[i].mid(2);

    // The unmutated seeds: what libjpeg takes and what the estimate says.
    for (int i = 0; i < plain; ++i) {
        // decodeDemandOf reads through a QImageReader on a file, so each seed is written to the
        // scratch path first.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(seeds[i]) != seeds[i].size())
            return 2;
        file.close();
        QImageReader reader(path);
        const DecodeDemand demand = decodeDemandOf(reader);
        const Truth truth = libjpegTruth(seeds[i]);
        std::printf("seed %2d: %5d x %5d, %s: libjpeg and picture %11lld bytes, estimate %11lld\n", i, truth.width,
                    truth.height, truth.multipleScans ? "several scans" : "one scan     ", truth.bytes, demand.bytes);
    }

    // Pictures whose estimate lies just within the bound: libjpeg's own
    // working rows come on top of the picture and the coefficients.
    int edgePictures = 0;
    int edgeOver = 0;
    qint64 worstOver = 0;
    // 19 widths, each with full and reduced sampling, gives 38 edge pictures.
    for (int width = 6000; width <= 24000; width += 1000) {
        for (bool fullSampling : {true, false}) {
            int height = 1;
            // A binary search with steps from 32768 down to 1. A step is kept when the estimate
            // stays within kMaxDecodeBytes and the height stays below 65500, so height ends at the
            // tallest such picture.
            for (int step = 1 << 15; step > 0; step /= 2) {
                const QByteArray probe = jpegClaiming(width, height + step, true, true, fullSampling);
                QFile file(path);
                if (!file.open(QIODevice::WriteOnly) || file.write(probe) != probe.size())
                    return 2;
                file.close();
                QImageReader reader(path);
                if (height + step < 65500 && decodeDemandOf(reader).bytes <= InputLimits::kMaxDecodeBytes)
                    height += step;
            }
            const Truth truth = libjpegTruth(jpegClaiming(width, height, true, true, fullSampling));
            ++edgePictures;
            // Only libjpeg's measured truth decides whether an edge picture is over; worstOver
            // records the largest excess.
            if (truth.bytes > InputLimits::kMaxDecodeBytes) {
                ++edgeOver;
                worstOver = std::max(worstOver, truth.bytes - InputLimits::kMaxDecodeBytes);
            }
        }
    }
    std::printf("edge: %d of %d pictures estimated within the bound take more, at most %lld bytes more\n", edgeOver,
                edgePictures, worstOver);

    const QByteArray special("\x00\x01\x02\x03\xff\xc0\xc1\xc2\xc4\xc9\xca\xda\xdb\xdc\xdd\xd8\xd9\xe0\xe1\xee\xfe", 21);
    const QByteArray markers("\xe0\xe1\xe2\xee\xef\xfe\xdc\xc4\xdb\xdd\xcc\xc2\xc0\x01\xd0", 15);
    // Tallies for the summary lines; only missed decides the exit status.
    int libjpegRefused = 0, qtNotJpeg = 0, overBound = 0, caught = 0, missed = 0, falseRefusals = 0, sizeMismatch = 0;
    QElapsedTimer timer;
    timer.start();
    for (int n = 0; n < variants; ++n) {
        QByteArray bytes = seeds[int(random() % unsigned(seeds.size()))];
        // Edits stay within the header: up to 12 bytes past the first ff da pair. When the pair is
        // absent, indexOf gives -1 and edits stay within the first 11 bytes.
        const int headerEnd = std::min(int(bytes.size()), int(bytes.indexOf("\xff\xda")) + 12);
        const int edits = 1 + int(random() % 3);
        for (int e = 0; e < edits; ++e) {
            // Positions start at 2, so the file's first two bytes are never touched.
            const int at = 2 + int(random() % unsigned(std::max(1, headerEnd - 2)));
            // The five mutations: overwrite with a random byte, overwrite with a byte from
            // special, insert one, remove 1 to 4 bytes, or insert a bodiless segment with a length
            // of 0 to 3.
            switch (random() % 5) {
            case 0: bytes[at] = char(random() % 256); break;
            case 1: bytes[at] = special[int(random() % unsigned(special.size()))]; break;
            case 2: bytes.insert(at, special[int(random() % unsigned(special.size()))]); break;
            case 3: bytes.remove(at, 1 + int(random() % 4)); break;
            case 4: bytes.insert(at, segment(uchar(markers[int(random() % unsigned(markers.size()))]), int(random() % 4))); break;
            }
        }
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return 2;
        file.close();

        QImageReader reader(path);
        // The format comes from the bytes, not the .jpg name, so variants Qt does not take for
        // JPEG are counted and skipped.
        reader.setDecideFormatFromContent(true);
        reader.setAutoTransform(false);
        if (reader.format() != "jpeg") {
            ++qtNotJpeg;
            continue;
        }
        const DecodeDemand demand = decodeDemandOf(reader);
        // Refused means the estimate's size is known and past the page limit, or the estimate
        // reports damage, or its bytes exceed the bound.
        const bool refused = (!demand.size.isEmpty() && !InputLimits::fitsPageLimit(demand.size.width(), demand.size.height()))
            || !demand.broken.isEmpty() || demand.bytes > InputLimits::kMaxDecodeBytes;
        const Truth truth = libjpegTruth(bytes);
        if (truth.bytes < 0) {
            ++libjpegRefused;
            continue;
        }
        // A size is compared only when libjpeg reached the output dimensions.
        if (truth.width > 0 && demand.size != QSize(truth.width, truth.height))
            ++sizeMismatch;
        if (truth.bytes > InputLimits::kMaxDecodeBytes) {
            ++overBound;
            if (refused) {
                ++caught;
            } else {
                // A miss is printed and its bytes are kept in the working directory, so the
                // variant can be replayed.
                ++missed;
                std::printf("MISSED variant %d: libjpeg %dx%d, %s, %lld bytes; estimate %dx%d, %lld bytes\n", n,
                            truth.width, truth.height, truth.multipleScans ? "several scans" : "one scan",
                            truth.bytes, demand.size.width(), demand.size.height(), demand.bytes);
                QFile keep(QString("missed-%1.jpg").arg(n));
                if (keep.open(QIODevice::WriteOnly))
                    keep.write(bytes);
            }
        } else if (refused && InputLimits::fitsPageLimit(truth.width, truth.height)) {
            ++falseRefusals;
        }
    }
    std::printf("variants %d in %lld ms: not JPEG to Qt %d, refused by libjpeg %d, read by libjpeg %d\n", variants,
                timer.elapsed(), qtNotJpeg, libjpegRefused, variants - qtNotJpeg - libjpegRefused);
    std::printf("over the bound %d: estimate refused %d, missed %d; refused within the bound %d; size differs %d\n",
                overBound, caught, missed, falseRefusals, sizeMismatch);
    // The run fails only when some variant over the bound was estimated within it.
    return missed ? 1 : 0;
}
