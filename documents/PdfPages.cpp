#include "documents/PdfPages.h"

#include "documents/DocumentPageRun.h"
#include "core/InputLimits.h"

#include <QByteArray>
#include <QDebug>
#include <QHash>
#include <QImage>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

// MuPDF reports its errors by longjmp: the fz_try blocks below hold only
// plain C values, so no C++ destructor is ever jumped over.
namespace {

// MuPDF's warnings and errors while one document is read. A damaged page
// tree repeats the same few messages for every page, differing only in
// object numbers: each kind is logged once, with its count, when the
// document is done.
class LibraryMessages
{
public:
    static void receive(void* self, const char* message) { static_cast<LibraryMessages*>(self)->add(message); }

    void add(const QByteArray& message)
    {
        // MuPDF folds a run of one message into "... repeated N times...",
        // counting the one it has already passed on.
        static const QByteArray repeated("... repeated ");
        if (message.startsWith(repeated)) {
            const int more = qMax(0, message.mid(repeated.size()).split(' ').value(0).toInt() - 1);
            (m_last >= 0 ? m_kinds[size_t(m_last)].count : m_unlogged) += more;
            return;
        }
        const QByteArray key = kindOf(message);
        auto found = m_index.constFind(key);
        if (found == m_index.constEnd()) {
            if (int(m_kinds.size()) >= InputLimits::kMaxDocumentWarningKinds) {
                ++m_unlogged;
                m_last = -1;
                return;
            }
            found = m_index.insert(key, int(m_kinds.size()));
            m_kinds.push_back({message, 0});
        }
        m_last = found.value();
        ++m_kinds[size_t(m_last)].count;
    }

    void log() const
    {
        for (const Kind& kind : m_kinds) {
            if (kind.count == 1)
                qDebug().noquote() << "MuPDF:" << kind.first;
            else
                qDebug().noquote() << "MuPDF:" << kind.first
                                   << QStringLiteral("(%1 times in this document)").arg(kind.count);
        }
        if (m_unlogged > 0)
            qDebug().noquote() << QStringLiteral("MuPDF: %1 further messages of other kinds").arg(m_unlogged);
    }

private:
    // Messages that differ only in their numbers are of one kind.
    static QByteArray kindOf(const QByteArray& message)
    {
        QByteArray key;
        key.reserve(message.size());
        for (int i = 0; i < message.size(); ++i) {
            const bool digit = message[i] >= '0' && message[i] <= '9';
            if (!digit)
                key += message[i];
            else if (key.isEmpty() || key.back() != '#')
                key += '#';
        }
        return key;
    }

    struct Kind
    {
        QByteArray first;
        qint64 count;
    };
    QHash<QByteArray, int> m_index;
    std::vector<Kind> m_kinds;
    int m_last = -1;
    qint64 m_unlogged = 0;
};

fz_document* openDocument(fz_context* ctx, const char* path, int* pageCount)
{
    fz_document* volatile doc = nullptr;
    fz_try(ctx)
    {
        fz_register_document_handlers(ctx);
        doc = fz_open_document(ctx, path);
        *pageCount = fz_count_pages(ctx, doc);
    }
    fz_catch(ctx)
    {
        fz_drop_document(ctx, doc);
        doc = nullptr;
    }
    return doc;
}

// Page tree entries past this one are never read: reading stops after
// kMaxDocumentPages pages or a run of kMaxUnreadablePagesInRow failures.
constexpr int kReachableEntries = (InputLimits::kMaxDocumentPages + 1) * InputLimits::kMaxUnreadablePagesInRow;

enum class TreeNode { Page, Pages, Other };

// What a page tree entry is; Other for a missing object, or one MuPDF could
// only stand in for with a blank page of its own making.
TreeNode treeNode(fz_context* ctx, pdf_obj* object)
{
    volatile TreeNode node = TreeNode::Other;
    fz_try(ctx)
    {
        if (pdf_is_dict(ctx, object)) {
            pdf_obj* type = pdf_dict_get(ctx, object, PDF_NAME(Type));
            if (pdf_name_eq(ctx, type, PDF_NAME(Pages)))
                node = TreeNode::Pages;
            else if (pdf_name_eq(ctx, type, PDF_NAME(Page)))
                node = TreeNode::Page;
            // Some writers leave the type out; MuPDF reads such nodes by
            // whether they have kids.
            else if (!type)
                node = pdf_is_array(ctx, pdf_dict_get(ctx, object, PDF_NAME(Kids))) ? TreeNode::Pages : TreeNode::Page;
        }
    }
    fz_catch(ctx)
    {
        node = TreeNode::Other;
    }
    return node;
}

pdf_obj* pageTreeRoot(fz_context* ctx, pdf_document* doc)
{
    pdf_obj* volatile root = nullptr;
    fz_try(ctx)
    {
        root = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages");
    }
    fz_catch(ctx)
    {
        root = nullptr;
    }
    return root;
}

int kidCount(fz_context* ctx, pdf_obj* node)
{
    volatile int count = 0;
    fz_try(ctx)
    {
        count = pdf_array_len(ctx, pdf_dict_get(ctx, node, PDF_NAME(Kids)));
    }
    fz_catch(ctx)
    {
        count = 0;
    }
    return count;
}

pdf_obj* kidAt(fz_context* ctx, pdf_obj* node, int index)
{
    pdf_obj* volatile kid = nullptr;
    fz_try(ctx)
    {
        kid = pdf_array_get(ctx, pdf_dict_get(ctx, node, PDF_NAME(Kids)), index);
    }
    fz_catch(ctx)
    {
        kid = nullptr;
    }
    return kid;
}

// The page tree's entries in page order, each the number of its page object,
// or 0 for an entry that is no page object of the file. Read once, depth
// first, up to kReachableEntries; a node met twice (a cycle, or a shared
// subtree) is not walked again and counts as one entry that is no page.
std::vector<int> pageTreeEntries(fz_context* ctx, pdf_document* doc)
{
    std::vector<int> entries;
    pdf_obj* root = pageTreeRoot(ctx, doc);
    if (!root)
        return entries;
    struct Level
    {
        pdf_obj* node;
        int kids;
        int next;
    };
    std::vector<Level> path;
    QSet<int> walked;
    // Inner nodes are counted too: a tree of empty nodes has no entries.
    int steps = 0;
    const auto visit = [&](pdf_obj* object) {
        ++steps;
        const TreeNode node = treeNode(ctx, object);
        const int number = pdf_to_num(ctx, object);
        if (node == TreeNode::Page) {
            entries.push_back(number);
        } else if (node == TreeNode::Pages && (number == 0 || !walked.contains(number))) {
            walked.insert(number);
            path.push_back({object, kidCount(ctx, object), 0});
        } else {
            entries.push_back(0);
        }
    };
    visit(root);
    while (!path.empty() && int(entries.size()) < kReachableEntries && steps < 2 * kReachableEntries) {
        Level& level = path.back();
        if (level.next >= level.kids)
            path.pop_back();
        else
            visit(kidAt(ctx, level.node, level.next++));
    }
    return entries;
}

bool setPageMap(fz_context* ctx, pdf_document* doc, const pdf_rev_page_map* reverse, const int* forward, int count)
{
    pdf_rev_page_map* volatile reverseMap = nullptr;
    int* volatile forwardMap = nullptr;
    volatile bool set = false;
    fz_try(ctx)
    {
        reverseMap = fz_malloc_array(ctx, count, pdf_rev_page_map);
        forwardMap = fz_malloc_array(ctx, count, int);
        std::memcpy(reverseMap, reverse, size_t(count) * sizeof(pdf_rev_page_map));
        std::memcpy(forwardMap, forward, size_t(count) * sizeof(int));
        doc->rev_page_map = reverseMap;
        doc->fwd_page_map = forwardMap;
        doc->map_page_count = count;
        doc->page_map_nesting = 1;
        set = true;
    }
    fz_catch(ctx)
    {
        fz_free(ctx, reverseMap);
        fz_free(ctx, forwardMap);
    }
    return set;
}

// Hands MuPDF the page map it would build itself with pdf_load_page_tree, so
// that loading page n is one look-up rather than a walk over every entry
// before it (quadratic, and repeating each missing entry's warning on every
// walk). Its own builder sizes the map by the count the file claims, which
// may be billions, and gives up on any entry that is no page. Dropped with
// pdf_drop_page_tree. False when no map was set.
bool installPageMap(fz_context* ctx, pdf_document* doc, const std::vector<int>& entries)
{
    if (doc->page_map_nesting != 0 || entries.empty())
        return false;
    std::vector<pdf_rev_page_map> reverse(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        reverse[i] = {int(i), entries[i]};
    // Sorted by object, as MuPDF searches it.
    std::stable_sort(reverse.begin(), reverse.end(),
                     [](const pdf_rev_page_map& a, const pdf_rev_page_map& b) { return a.object < b.object; });
    return setPageMap(ctx, doc, reverse.data(), entries.data(), int(entries.size()));
}

// Loads a page and its bounds in points; null when it cannot be loaded.
fz_page* loadPage(fz_context* ctx, fz_document* doc, int number, fz_rect* bounds)
{
    fz_page* volatile page = nullptr;
    fz_try(ctx)
    {
        page = fz_load_page(ctx, doc, number);
        *bounds = fz_bound_page(ctx, page);
    }
    fz_catch(ctx)
    {
        fz_drop_page(ctx, page);
        page = nullptr;
    }
    return page;
}

fz_irect pixelBox(fz_rect bounds, float scale)
{
    return fz_round_rect(fz_transform_rect(bounds, fz_scale(scale, scale)));
}

qint64 pixelsOf(fz_irect box)
{
    return (qint64(box.x1) - box.x0) * (qint64(box.y1) - box.y0);
}

bool fitsLimit(fz_irect box)
{
    return box.x1 > box.x0 && box.y1 > box.y0 && pixelsOf(box) <= InputLimits::kMaxDrawnPagePixels;
}

// One pixel per point, or a lower scale that brings a larger page within
// the drawn page limit. 0 for a page without a usable size.
float renderScale(fz_rect bounds)
{
    const double width = double(bounds.x1) - bounds.x0;
    const double height = double(bounds.y1) - bounds.y0;
    if (!(width > 0 && height > 0 && std::isfinite(width * height)))
        return 0;
    if (fitsLimit(pixelBox(bounds, 1)))
        return 1;
    float scale = float(std::sqrt(double(InputLimits::kMaxDrawnPagePixels) / (width * height)));
    // Rounding outwards may add a pixel on each side.
    for (int tries = 0; tries < 64 && scale > 0; ++tries, scale *= 0.99f) {
        if (fitsLimit(pixelBox(bounds, scale)))
            return scale;
    }
    return 0;
}

// Draws the page at ctm on white into samples, 32-bit BGRA rows of the box's
// width: the layout of QImage::Format_RGB32 on a little-endian machine.
bool drawPage(fz_context* ctx, fz_page* page, fz_matrix ctm, fz_irect box, unsigned char* samples)
{
    fz_pixmap* volatile pixmap = nullptr;
    fz_device* volatile device = nullptr;
    volatile bool drawn = false;
    fz_try(ctx)
    {
        pixmap = fz_new_pixmap_with_bbox_and_data(ctx, fz_device_bgr(ctx), box, nullptr, 1, samples);
        fz_clear_pixmap_with_value(ctx, pixmap, 0xff);
        device = fz_new_draw_device(ctx, ctm, pixmap);
        fz_run_page(ctx, page, device, fz_identity, nullptr);
        fz_close_device(ctx, device);
        drawn = true;
    }
    fz_always(ctx)
    {
        fz_drop_device(ctx, device);
        fz_drop_pixmap(ctx, pixmap); // the samples stay ours
    }
    fz_catch(ctx)
    {
        drawn = false;
    }
    return drawn;
}

// The page as a picture within the drawn page limit; null when it cannot be
// made. The pixels drawn are counted in run; the first page drawn smaller is
// logged.
QImage renderPage(fz_context* ctx, fz_document* doc, int number, DocumentPageRun& run, bool* scaleLogged)
{
    fz_rect bounds;
    fz_page* page = loadPage(ctx, doc, number, &bounds);
    if (!page)
        return QImage();
    const float scale = renderScale(bounds);
    QImage image;
    if (scale > 0) {
        const fz_irect box = pixelBox(bounds, scale);
        if (scale < 1 && !*scaleLogged) {
            *scaleLogged = true;
            qWarning().noquote() << QStringLiteral("PDF page %1 of %2 x %3 pt rendered at scale %4 to stay within "
                                                   "the page size limit")
                                        .arg(number + 1)
                                        .arg(double(bounds.x1 - bounds.x0))
                                        .arg(double(bounds.y1 - bounds.y0))
                                        .arg(double(scale));
        }
        // Rendered straight into the picture: one page buffer, in the format
        // the thumbnail is scaled from.
        static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "BGRA samples assumed to be RGB32");
        image = QImage(box.x1 - box.x0, box.y1 - box.y0, QImage::Format_RGB32);
        if (!image.isNull()) {
            run.pixelsDrawn(pixelsOf(box));
            if (!drawPage(ctx, page, fz_scale(scale, scale), box, image.bits()))
                image = QImage();
        }
    }
    fz_drop_page(ctx, page);
    return image;
}

} // namespace

PdfReadResult readPdfPages(const QString& path, const std::function<void(const QImage&)>& onPage)
{
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx)
        return PdfReadResult::NoContext;
    LibraryMessages messages;
    fz_set_error_callback(ctx, LibraryMessages::receive, &messages);
    fz_set_warning_callback(ctx, LibraryMessages::receive, &messages);

    const QByteArray utf8Path = path.toUtf8();
    int pageCount = 0;
    fz_document* doc = openDocument(ctx, utf8Path.constData(), &pageCount);
    PdfReadResult result = PdfReadResult::CannotOpen;
    if (doc) {
        result = PdfReadResult::Read;
        pdf_document* pdf = pdf_specifics(ctx, doc);
        const std::vector<int> entries = pdf ? pageTreeEntries(ctx, pdf) : std::vector<int>();
        const bool pageTree = pdf && installPageMap(ctx, pdf, entries);
        DocumentPageRun run("PDF");
        bool scaleLogged = false;
        for (int number = 0; number < pageCount && run.mayReadNext(); ++number) {
            // MuPDF would make up a blank page for an entry that is no page.
            const bool noPage = pdf && (number >= int(entries.size()) || entries[size_t(number)] == 0);
            const QImage image = noPage ? QImage() : renderPage(ctx, doc, number, run, &scaleLogged);
            if (image.isNull()) {
                run.pageUnreadable();
                continue;
            }
            run.pageTaken();
            onPage(image);
        }
        if (pageTree)
            pdf_drop_page_tree(ctx, pdf);
        fz_drop_document(ctx, doc);
    }
    fz_flush_warnings(ctx);
    fz_drop_context(ctx);
    messages.log();
    return result;
}
