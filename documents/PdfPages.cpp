#include "documents/PdfPages.h"

#include "documents/DocumentPageRun.h"
#include "core/InputLimits.h"

#include <QByteArray>
#include <QDebug>
#include <QHash>
#include <QImage>
#include <QSet>
#include <QStringList>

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

// The object an entry stands for, whether written in place or referred to.
pdf_obj* resolved(fz_context* ctx, pdf_obj* object)
{
    pdf_obj* volatile direct = nullptr;
    fz_try(ctx)
    {
        direct = pdf_resolve_indirect(ctx, object);
    }
    fz_catch(ctx)
    {
        direct = nullptr;
    }
    return direct;
}

// What MuPDF's own walk of the page tree costs, in entries it steps over on
// the way to a page: a page or a node it skips by its /Count costs one; an
// entry that is no page costs a failed look-up and its warnings, measured
// at about 40 times as much.
constexpr qint64 kWalkStepsPerPage = 1;
constexpr qint64 kWalkStepsPerNonPage = 40;

// The pages of a PDF's page tree, in page order, read once, depth first, as
// MuPDF's own walk finds them: a node listed in several places gives its
// pages at each, and a page dictionary may be written inside its parent's
// /Kids. Only a node that is its own ancestor is a cycle. The walk stops
// after kReachableEntries entries or InputLimits::kMaxPageTreeNodes nodes,
// which a node shared along many paths would otherwise multiply beyond
// any bound.
//
// A page dictionary without an object number of its own can only be found
// by MuPDF's walk from the root, which steps over every entry before it on
// its way: such walks are allowed InputLimits::kMaxPageTreeWalkSteps for
// the document, and end at the first that does not find its page.
//
// The tree holds a reference to every page dictionary and to the nodes on
// its path, so none is freed under it; all are dropped with the tree, which
// must go before the document.
class PageTree
{
public:
    PageTree(fz_context* ctx, pdf_document* doc)
        : m_ctx(ctx)
    {
        if (doc)
            walk(pageTreeRoot(ctx, doc));
    }
    ~PageTree()
    {
        for (pdf_obj* page : m_held)
            pdf_drop_obj(m_ctx, page);
    }
    PageTree(const PageTree&) = delete;
    PageTree& operator=(const PageTree&) = delete;

    int size() const { return int(m_entries.size()); }

    // The page dictionary of entry i; null for an entry that is no page.
    pdf_obj* page(int i) const { return i >= 0 && i < size() ? m_entries[size_t(i)].page : nullptr; }

    // True when entry i is a page without an object number of its own.
    bool needsWalk(int i) const { return page(i) && m_entries[size_t(i)].number == 0; }

    // Entry by entry, the page's object number, 0 for an entry that is no
    // page and for a page without a number of its own.
    std::vector<int> objectNumbers() const
    {
        std::vector<int> numbers;
        numbers.reserve(m_entries.size());
        for (const Entry& entry : m_entries)
            numbers.push_back(entry.number);
        return numbers;
    }

    // Whether MuPDF's walk may look for entry i's page; its steps are
    // counted when it may.
    bool mayWalkTo(int i)
    {
        const qint64 steps = m_entries[size_t(i)].walkSteps;
        if (m_walkGivenUp || m_walkSteps + steps > InputLimits::kMaxPageTreeWalkSteps) {
            ++m_pastWalkLimit;
            return false;
        }
        m_walkSteps += steps;
        return true;
    }

    // MuPDF found another object than this tree's for a page, or its walk
    // found none. The walk follows the nodes' /Count, which may disagree
    // with their kids; its steps then differ from those counted here, so no
    // further walk is taken.
    void pageNotFound(bool byWalk)
    {
        ++m_notFound;
        m_walkGivenUp = m_walkGivenUp || byWalk;
    }

    // One line for the document when entries were skipped or the walk was
    // cut short, with the count of each reason.
    void logSkipped() const
    {
        QStringList reasons;
        if (m_notPages > 0)
            reasons << QStringLiteral("%1 not a page").arg(m_notPages);
        if (m_cycles > 0)
            reasons << QStringLiteral("%1 inside itself").arg(m_cycles);
        if (m_notFound > 0)
            reasons << QStringLiteral("%1 not found by MuPDF").arg(m_notFound);
        if (m_pastWalkLimit > 0)
            reasons << QStringLiteral("%1 past the walk limit").arg(m_pastWalkLimit);
        const int skipped = m_notPages + m_cycles + m_notFound + m_pastWalkLimit;
        QString line = QStringLiteral("PDF page tree: entries skipped: %1").arg(skipped);
        if (!reasons.isEmpty())
            line += QStringLiteral(" (%1)").arg(reasons.join(QStringLiteral(", ")));
        if (m_cutShort)
            line += QStringLiteral(", walk stopped after %1 nodes").arg(m_nodes);
        if (skipped > 0 || m_cutShort)
            qWarning().noquote() << line;
    }

private:
    struct Entry
    {
        pdf_obj* page;
        int number;
        // What MuPDF's walk steps over to reach a page without a number.
        qint64 walkSteps;
    };
    struct Level
    {
        pdf_obj* node; // a reference of ours
        int number;
        int kids;
        int next;
        // What MuPDF's walk steps over in this node's kids before the next.
        qint64 walkSteps;
    };

    void walk(pdf_obj* root)
    {
        if (!root)
            return;
        std::vector<Level> path;
        QSet<int> onPath;
        qint64 pathSteps = 0; // of the levels on the path together
        const auto visit = [&](pdf_obj* object) {
            ++m_nodes;
            const TreeNode node = treeNode(m_ctx, object);
            pdf_obj* direct = node == TreeNode::Other ? nullptr : resolved(m_ctx, object);
            const int number = pdf_to_num(m_ctx, object);
            const qint64 steps = direct ? kWalkStepsPerPage : kWalkStepsPerNonPage;
            if (!path.empty()) {
                path.back().walkSteps += steps;
                pathSteps += steps;
            }
            if (!direct) {
                ++m_notPages;
                m_entries.push_back({nullptr, 0, 0});
            } else if (node == TreeNode::Page) {
                if (!m_held.contains(direct))
                    m_held.insert(pdf_keep_obj(m_ctx, direct));
                m_entries.push_back({direct, number, number == 0 ? pathSteps : 0});
            } else if (number != 0 && onPath.contains(number)) {
                ++m_cycles;
                m_entries.push_back({nullptr, 0, 0});
            } else {
                if (number != 0)
                    onPath.insert(number);
                path.push_back({pdf_keep_obj(m_ctx, direct), number, kidCount(m_ctx, direct), 0, 0});
            }
        };
        visit(root);
        while (!path.empty()) {
            if (size() >= kReachableEntries || m_nodes >= InputLimits::kMaxPageTreeNodes) {
                m_cutShort = true;
                break;
            }
            Level& level = path.back();
            if (level.next < level.kids) {
                visit(kidAt(m_ctx, level.node, level.next++));
            } else {
                onPath.remove(level.number);
                pathSteps -= level.walkSteps;
                pdf_drop_obj(m_ctx, level.node);
                path.pop_back();
            }
        }
        for (const Level& level : path)
            pdf_drop_obj(m_ctx, level.node);
    }

    fz_context* m_ctx;
    std::vector<Entry> m_entries;
    QSet<pdf_obj*> m_held;
    int m_nodes = 0;
    int m_notPages = 0;
    int m_cycles = 0;
    int m_notFound = 0;
    int m_pastWalkLimit = 0;
    qint64 m_walkSteps = 0;
    bool m_walkGivenUp = false;
    bool m_cutShort = false;
};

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
// may be billions, and gives up on any entry that is no page. Entries of 0
// must not be looked up through it. Dropped with pdf_drop_page_tree. False
// when no map was set.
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

// Loads page number of a document without a page tree of its own making.
fz_page* loadPage(fz_context* ctx, fz_document* doc, int number)
{
    fz_page* volatile page = nullptr;
    fz_try(ctx)
    {
        page = fz_load_page(ctx, doc, number);
    }
    fz_catch(ctx)
    {
        page = nullptr;
    }
    return page;
}

// Loads page number with the page map set aside, so that MuPDF finds it by
// its own walk of the page tree: the map has no entry for a page dictionary
// written inside its parent's /Kids.
fz_page* loadPageByWalk(fz_context* ctx, pdf_document* doc, int number)
{
    int* forward = doc->fwd_page_map;
    doc->fwd_page_map = nullptr;
    fz_page* page = loadPage(ctx, &doc->super, number);
    doc->fwd_page_map = forward;
    return page;
}

// Loads page number, whose dictionary the page tree says is object, through
// the page map or, for a dictionary without a number of its own, by MuPDF's
// walk. Null when it cannot be loaded, or when MuPDF finds another object
// for it (elsewhere is then set). Through the page map, MuPDF 1.21's look-up
// hands pdf_load_page a reference to the dictionary that nobody drops,
// besides the one the page keeps: the dictionary and all it holds would
// outlive the document. That reference is dropped here when the object's
// count shows it, so a MuPDF whose look-up only borrows is served as well.
fz_page* loadPage(fz_context* ctx, pdf_document* doc, int number, pdf_obj* object, bool byWalk, bool* elsewhere)
{
    const int before = pdf_obj_refs(ctx, object);
    fz_page* page = byWalk ? loadPageByWalk(ctx, doc, number) : loadPage(ctx, &doc->super, number);
    pdf_page* pdfPage = page ? pdf_page_from_fz_page(ctx, page) : nullptr;
    const bool found = pdfPage && pdfPage->obj == object;
    if (pdf_obj_refs(ctx, object) - before > (found ? 1 : 0))
        pdf_drop_obj(ctx, object);
    *elsewhere = page && !found;
    if (*elsewhere) {
        fz_drop_page(ctx, page);
        page = nullptr;
    }
    return page;
}

bool boundPage(fz_context* ctx, fz_page* page, fz_rect* bounds)
{
    volatile bool bound = false;
    fz_try(ctx)
    {
        *bounds = fz_bound_page(ctx, page);
        bound = true;
    }
    fz_catch(ctx)
    {
        bound = false;
    }
    return bound;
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
QImage renderPage(fz_context* ctx, fz_page* page, int number, DocumentPageRun& run, bool* scaleLogged)
{
    fz_rect bounds;
    if (!boundPage(ctx, page, &bounds))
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
        bool pageMap = false;
        {
            PageTree tree(ctx, pdf);
            pageMap = pdf && installPageMap(ctx, pdf, tree.objectNumbers());
            DocumentPageRun run("PDF");
            bool scaleLogged = false;
            for (int number = 0; number < pageCount && run.mayReadNext(); ++number) {
                fz_page* page = nullptr;
                if (!pdf) {
                    page = loadPage(ctx, doc, number);
                } else if (pdf_obj* object = tree.page(number)) {
                    // MuPDF would make up a blank page for an entry that is no page.
                    const bool byWalk = pageMap && tree.needsWalk(number);
                    if (!byWalk || tree.mayWalkTo(number)) {
                        bool elsewhere = false;
                        page = loadPage(ctx, pdf, number, object, byWalk, &elsewhere);
                        if (elsewhere || (byWalk && !page))
                            tree.pageNotFound(byWalk);
                    }
                }
                const QImage image = page ? renderPage(ctx, page, number, run, &scaleLogged) : QImage();
                fz_drop_page(ctx, page);
                if (image.isNull()) {
                    run.pageUnreadable();
                    continue;
                }
                run.pageTaken();
                onPage(image);
            }
            tree.logSkipped();
        }
        if (pageMap)
            pdf_drop_page_tree(ctx, pdf);
        fz_drop_document(ctx, doc);
    }
    fz_flush_warnings(ctx);
    fz_drop_context(ctx);
    messages.log();
    return result;
}
