// Compares the PDF import with MuPDF's own page look-up over generated page
// trees: for every file, the pages the import gives must be the page
// dictionaries MuPDF's plain sequential fz_load_page gives (page 0 to the
// count less one), in its order and with its pixels, less the blank pages
// MuPDF makes up for entries that are no page, which the import skips.
//
// The trees mix what damaged and odd files hold: nodes listed in several
// places, nodes and pages written inside /Kids, roots of every kind, wrong,
// zero and negative /Count entries, entries for missing objects or for
// dictionaries that are no page, nodes inside themselves, and files MuPDF
// repairs (an object's offset a few bytes off) or with bytes changed.
// Trees stay within 8 levels, where MuPDF 1.21's cycle check holds.
//
//   bench_pdftrees [files] [seed] [--mutate]   (default 2000 files, seed 1);
//                                              --mutate changes 1-3 bytes a file
//   bench_pdftrees --keep DIR ...               also writes each mismatch to DIR
//   bench_pdftrees --file FILE                  both readings of one file

#include "documents/PdfPages.h"
#include "tests/documents/PdfFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

namespace {

constexpr int kMaxDepth = 6;
constexpr int kMaxReferencePages = 2000;

struct Generated
{
    QByteArray pdf;
    int pages = 0;
};

// A random page tree: objects numbered from 1, the catalog first.
class TreeWriter
{
public:
    explicit TreeWriter(quint32 seed)
        : m_random(seed)
    {
    }

    Generated write()
    {
        m_objects = {QByteArray()};
        m_nodes.clear();
        m_path.clear();
        m_nextId = 0;
        const bool inlineRoot = chance(5);
        const Entry root = node(0, inlineRoot, /*root*/ true);
        m_objects[0] = "<< /Type /Catalog /Pages " + root.text + " >>";
        Generated out;
        out.pdf = pdfOf(m_objects);
        if (chance(10) && m_objects.size() > 2)
            out.pdf = withOffsetOff(out.pdf, 2 + int(m_random.bounded(m_objects.size() - 1)));
        out.pages = m_nextId;
        return out;
    }

private:
    struct Entry
    {
        QByteArray text;
        qint64 leaves; // as MuPDF counts them: every leaf is one
    };
    struct Node
    {
        int number;
        int height;
        qint64 leaves;
    };

    bool chance(int percent) { return int(m_random.bounded(100)) < percent; }

    int add(const QByteArray& object)
    {
        m_objects << object;
        return int(m_objects.size());
    }

    QByteArray ref(int number) { return QByteArray::number(number) + " 0 R"; }

    // A page with an id of its own: its width is 20 + id, its box filled
    // with a colour of its own.
    QByteArray pageDict(bool typeless)
    {
        const int id = m_nextId++;
        const QByteArray content = QByteArray::number((id * 37 % 255) / 255.0, 'f', 3) + " "
            + QByteArray::number((id * 91 % 255) / 255.0, 'f', 3) + " "
            + QByteArray::number((id * 53 % 255) / 255.0, 'f', 3) + " rg 2 2 " + QByteArray::number(10 + id % 13)
            + " 6 re f";
        const int stream = add("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content
                               + "\nendstream");
        return QByteArray("<< ") + (typeless ? "" : "/Type /Page ") + "/QvId " + QByteArray::number(id)
            + " /MediaBox [0 0 " + QByteArray::number(20 + id) + " " + QByteArray::number(10 + id % 40)
            + "] /Contents " + ref(stream) + " >>";
    }

    Entry leaf()
    {
        const int kind = int(m_random.bounded(100));
        if (kind < 6)
            return {ref(1000000 + int(m_random.bounded(1000))), 1}; // a missing object
        if (kind < 9)
            return {"<< >>", 1};
        if (kind < 11)
            return {"<< /Type /Foo /MediaBox [0 0 50 50] >>", 1};
        if (kind < 13)
            return {"<< /Type /pages /Kids [] /Count 3 >>", 1};
        const bool typeless = kind < 18;
        const QByteArray page = pageDict(typeless);
        if (kind < 28)
            return {page, 1}; // written inside /Kids
        return {ref(add(page)), 1};
    }

    qint64 countFor(qint64 leaves)
    {
        if (!chance(15))
            return leaves;
        switch (m_random.bounded(7)) {
        case 0:
            return leaves + 1;
        case 1:
            return qMax<qint64>(0, leaves - 1);
        case 2:
            return 0;
        case 3:
            return -1 - qint64(m_random.bounded(5));
        case 4:
            return leaves + 2 + qint64(m_random.bounded(10));
        case 5:
            return 1000000000;
        default:
            return -1000000000;
        }
    }

    // A node of the tree at depth; its entry as its parent lists it.
    Entry node(int depth, bool inPlace, bool root = false)
    {
        const int number = inPlace ? 0 : add(QByteArray());
        if (number)
            m_path << number;
        QByteArray kids;
        qint64 leaves = 0;
        int height = 0;
        const int kidCount = int(m_random.bounded(root ? 8 : 6));
        for (int i = 0; i < kidCount; ++i) {
            Entry kid;
            const int kind = int(m_random.bounded(100));
            if (depth < kMaxDepth && kind < 22) {
                kid = node(depth + 1, chance(15));
                height = qMax(height, m_lastHeight + 1);
            } else if (kind < 27 && !m_nodes.isEmpty()) {
                // A node listed again, where the path stays within bounds.
                const Node& shared = m_nodes[int(m_random.bounded(m_nodes.size()))];
                if (depth + 1 + shared.height > kMaxDepth || m_path.contains(shared.number))
                    kid = leaf();
                else {
                    kid = {ref(shared.number), shared.leaves};
                    height = qMax(height, shared.height + 1);
                }
            } else if (kind < 28 && !m_path.isEmpty()) {
                kid = {ref(m_path[int(m_random.bounded(m_path.size()))]), 1}; // a node inside itself
            } else {
                kid = leaf();
            }
            kids += kid.text + " ";
            leaves += kid.leaves;
        }
        const qint64 count = countFor(leaves);
        QByteArray type = "/Type /Pages ";
        const int typing = int(m_random.bounded(100));
        if (typing < 8)
            type = ""; // a node by its /Kids
        else if (root && typing < 12)
            type = "/Type /Page ";
        else if (root && typing < 16)
            type = "/Type /pages ";
        QByteArray dict = "<< " + type + "/Count " + QByteArray::number(count) + " /Kids [" + kids + "]";
        if (root && chance(5))
            dict += " /MediaBox [0 0 612 792]";
        dict += " >>";
        m_lastHeight = height;
        if (!number)
            return {dict, leaves};
        m_objects[number - 1] = dict;
        m_path.removeLast();
        m_nodes << Node{number, height, leaves};
        return {ref(number), leaves};
    }

    QRandomGenerator m_random;
    QList<QByteArray> m_objects;
    QList<Node> m_nodes;
    QList<int> m_path;
    int m_nextId = 0;
    int m_lastHeight = 0;
};

struct Drawn
{
    int id;
    QImage image;
};

constexpr int kNoId = 1 << 30;

// What the import takes for a page: MuPDF makes up a blank page for any
// other entry its look-up lands on (a missing object, << >>, a dictionary of
// another type), which the import skips.
bool isPage(fz_context* ctx, pdf_obj* object)
{
    if (!pdf_is_dict(ctx, object))
        return false;
    pdf_obj* type = pdf_dict_get(ctx, object, PDF_NAME(Type));
    if (type)
        return pdf_name_eq(ctx, type, PDF_NAME(Page));
    return pdf_dict_get(ctx, object, PDF_NAME(MediaBox)) || pdf_dict_get(ctx, object, PDF_NAME(Contents))
        || pdf_dict_get(ctx, object, PDF_NAME(Parent));
}

// Page n as MuPDF's fz_load_page gives it, drawn at 72 dpi on white with
// its id where it has one; false when it fails or is no page. show prints
// what the look-up landed on.
bool referencePage(fz_context* ctx, fz_document* doc, int n, bool show, Drawn* drawn)
{
    fz_page* volatile page = nullptr;
    fz_pixmap* volatile pixmap = nullptr;
    volatile int id = kNoId;
    fz_try(ctx)
    {
        page = fz_load_page(ctx, doc, n);
        pdf_obj* object = pdf_page_from_fz_page(ctx, page)->obj;
        if (pdf_is_int(ctx, pdf_dict_gets(ctx, object, "QvId")))
            id = pdf_to_int(ctx, pdf_dict_gets(ctx, object, "QvId"));
        if (show)
            printf("MuPDF's look-up of %d: object %d, %s, id %d\n", n, pdf_to_num(ctx, object),
                   isPage(ctx, object) ? "a page" : "no page", id);
        if (isPage(ctx, object))
            pixmap = fz_new_pixmap_from_page(ctx, page, fz_identity, fz_device_rgb(ctx), 0);
    }
    fz_always(ctx)
    {
        fz_drop_page(ctx, page);
    }
    fz_catch(ctx)
    {
        pixmap = nullptr;
    }
    if (!pixmap)
        return false;
    const QImage image(fz_pixmap_samples(ctx, pixmap), fz_pixmap_width(ctx, pixmap), fz_pixmap_height(ctx, pixmap),
                       fz_pixmap_stride(ctx, pixmap), QImage::Format_RGB888);
    *drawn = {id, image.convertToFormat(QImage::Format_RGB32)};
    fz_drop_pixmap(ctx, pixmap);
    return true;
}

// MuPDF's own reading: fz_load_page for page 0 to the count less one.
std::vector<Drawn> referencePages(const QString& path, bool show = false)
{
    std::vector<Drawn> pages;
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    fz_set_warning_callback(ctx, [](void*, const char*) {}, nullptr);
    fz_set_error_callback(ctx, [](void*, const char*) {}, nullptr);
    fz_document* volatile doc = nullptr;
    volatile int count = 0;
    fz_try(ctx)
    {
        fz_register_document_handlers(ctx);
        doc = fz_open_document(ctx, path.toUtf8().constData());
        count = fz_count_pages(ctx, doc);
    }
    fz_catch(ctx)
    {
        count = 0;
    }
    Drawn drawn;
    for (int n = 0; doc && n < qMin(int(count), kMaxReferencePages); ++n) {
        if (referencePage(ctx, doc, n, show, &drawn))
            pages.push_back(drawn);
    }
    fz_drop_document(ctx, doc);
    fz_drop_context(ctx);
    return pages;
}

QByteArray mutated(QByteArray pdf, QRandomGenerator& random)
{
    const int changes = 1 + int(random.bounded(3));
    for (int i = 0; i < changes; ++i)
        pdf[int(random.bounded(pdf.size()))] = char(random.bounded(256));
    return pdf;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString keep;
    const int keepAt = int(args.indexOf("--keep"));
    if (keepAt >= 0 && keepAt + 1 < args.size()) {
        keep = args.takeAt(keepAt + 1);
        args.removeAt(keepAt);
    }
    const bool mutate = args.removeAll("--mutate") > 0;
    if (args.value(0) == "--file") {
        // One file: both readings, page by page.
        std::vector<QImage> ours;
        readPdfPages(args.value(1), [&](const QImage& page) { ours.push_back(page); });
        for (const QImage& page : ours)
            printf("ours: %d x %d\n", page.width(), page.height());
        for (const Drawn& page : referencePages(args.value(1), true))
            printf("MuPDF: id %d, %d x %d, %s\n", page.id, page.image.width(), page.image.height(),
                   std::find(ours.begin(), ours.end(), page.image) != ours.end() ? "same as one of ours" : "not ours");
        return 0;
    }
    const int files = args.value(0, "2000").toInt();
    const quint32 seed = args.value(1, "1").toUInt();
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});

    QTemporaryDir dir;
    TreeWriter writer(seed);
    QRandomGenerator bytes(seed ^ 0x9e3779b9u);
    int mismatches = 0;
    qint64 pagesCompared = 0;
    qint64 slowestMs = 0;
    for (int i = 0; i < files; ++i) {
        Generated generated = writer.write();
        if (mutate)
            generated.pdf = mutated(generated.pdf, bytes);
        const QString path = dir.filePath("tree.pdf");
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(generated.pdf) != generated.pdf.size())
            return 2;
        file.close();

        QElapsedTimer clock;
        clock.start();
        std::vector<QImage> ours;
        readPdfPages(path, [&](const QImage& page) { ours.push_back(page); });
        slowestMs = qMax(slowestMs, clock.elapsed());
        const std::vector<Drawn> theirs = referencePages(path);

        QString why;
        if (ours.size() != theirs.size())
            why = QString("%1 pages, MuPDF %2").arg(ours.size()).arg(theirs.size());
        for (size_t p = 0; why.isEmpty() && p < ours.size(); ++p) {
            // Widths tell pages apart (20 + id) unless the box is damaged.
            if (ours[p] != theirs[p].image)
                why = QString("page %1 (%2 x %3) differs from MuPDF's, id %4 (%5 x %6)")
                          .arg(p)
                          .arg(ours[p].width())
                          .arg(ours[p].height())
                          .arg(theirs[p].id)
                          .arg(theirs[p].image.width())
                          .arg(theirs[p].image.height());
        }
        pagesCompared += qint64(theirs.size());
        if (!why.isEmpty()) {
            ++mismatches;
            printf("file %d: %s\n", i, qPrintable(why));
            if (!keep.isEmpty())
                QFile::copy(path, QDir(keep).filePath(QString("mismatch-%1-%2.pdf").arg(seed).arg(i)));
        }
    }
    printf("%d files (seed %u%s), %lld pages compared, %d mismatches, slowest import %lld ms\n", files, seed,
           mutate ? ", bytes changed" : "", pagesCompared, mismatches, slowestMs);
    return mismatches == 0 ? 0 : 1;
}
