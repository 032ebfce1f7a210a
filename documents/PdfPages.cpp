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
#include <limits>
#include <memory>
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

// The result of one MuPDF call, or fallback when MuPDF raises its error.
// MuPDF raises by longjmp: call must hold no C++ object that needs
// destroying, and T is a plain value.
template <typename T, typename Call>
T orOnError(fz_context* ctx, T fallback, Call call)
{
    T volatile result = fallback;
    fz_try(ctx)
    {
        result = call();
    }
    fz_catch(ctx)
    {
        result = fallback;
    }
    return result;
}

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

// What MuPDF's walk of the page tree (pdf_lookup_page_loc) costs per entry
// it steps over: a page, or a node it skips by its /Count, costs one step;
// an entry it warns about as no page (a missing object among them: a failed
// load each time) costs about 40.
constexpr qint64 kWalkStepsPerPage = 1;
constexpr qint64 kWalkStepsPerNonPage = 40;
// Its cycle check compares each numbered node with every node above it; a
// comparison costs a small part of a step.
constexpr qint64 kMarkComparisonsPerStep = 16;

// A page tree entry as MuPDF's walk reads it: a node it descends into or
// skips by /Count, or a leaf it counts as one page, warning when it is no
// page. Read with the same tests, so that its walk can be followed here.
struct TreeEntry
{
    bool node = false;
    // A leaf we take as a page: /Type /Page, or no type and the keys of a
    // page. MuPDF would make up a blank page for any other leaf.
    bool page = false;
    bool warned = false;
    int count = 0;

    qint64 steps() const { return warned ? kWalkStepsPerNonPage : kWalkStepsPerPage; }
};

TreeEntry treeEntry(fz_context* ctx, pdf_obj* kid)
{
    TreeEntry entry;
    fz_try(ctx)
    {
        pdf_obj* type = pdf_dict_get(ctx, kid, PDF_NAME(Type));
        const bool mediaBox = pdf_dict_get(ctx, kid, PDF_NAME(MediaBox)) != nullptr;
        entry.node = type ? pdf_name_eq(ctx, type, PDF_NAME(Pages))
                          : pdf_dict_get(ctx, kid, PDF_NAME(Kids)) && !mediaBox;
        if (entry.node) {
            entry.count = pdf_dict_get_int(ctx, kid, PDF_NAME(Count));
        } else {
            entry.warned = type ? !pdf_name_eq(ctx, type, PDF_NAME(Page)) : !mediaBox;
            entry.page = pdf_is_dict(ctx, kid)
                && (type ? !entry.warned
                         : mediaBox || pdf_dict_get(ctx, kid, PDF_NAME(Contents))
                             || pdf_dict_get(ctx, kid, PDF_NAME(Parent)));
        }
    }
    fz_catch(ctx)
    {
        entry = TreeEntry();
        entry.warned = true;
    }
    return entry;
}

pdf_obj* pageTreeRoot(fz_context* ctx, pdf_document* doc)
{
    return orOnError<pdf_obj*>(ctx, nullptr, [&] { return pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages"); });
}

pdf_obj* kidsOf(fz_context* ctx, pdf_obj* node, int* count)
{
    pdf_obj* volatile kids = nullptr;
    *count = 0;
    fz_try(ctx)
    {
        kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
        *count = pdf_array_len(ctx, kids);
    }
    fz_catch(ctx)
    {
        kids = nullptr;
        *count = 0;
    }
    return kids;
}

pdf_obj* kidAt(fz_context* ctx, pdf_obj* kids, int index)
{
    return orOnError<pdf_obj*>(ctx, nullptr, [&] { return pdf_array_get(ctx, kids, index); });
}

// MuPDF's walk keeps its page count in an int and lets it wrap.
int wrapped(qint64 value)
{
    return int(quint32(quint64(value)));
}

// Steps of MuPDF's own page walks for one document, counted on the walk it
// really takes, within InputLimits::kMaxPageTreeWalkSteps.
class WalkBudget
{
public:
    bool spend(qint64 steps)
    {
        m_spent += steps;
        return m_spent <= InputLimits::kMaxPageTreeWalkSteps;
    }

private:
    qint64 m_spent = 0;
};

// Why page numbers were skipped, logged in one line for the document.
class SkippedEntries
{
public:
    int notPages = 0;
    int cycles = 0;
    int notFound = 0;
    int pastWalkLimit = 0;
    int nodesWalked = 0;
    bool cutShort = false;

    void log() const
    {
        QStringList reasons;
        if (notPages > 0)
            reasons << QStringLiteral("%1 not a page").arg(notPages);
        if (cycles > 0)
            reasons << QStringLiteral("%1 inside itself").arg(cycles);
        if (notFound > 0)
            reasons << QStringLiteral("%1 not found by MuPDF").arg(notFound);
        if (pastWalkLimit > 0)
            reasons << QStringLiteral("%1 past the walk limit").arg(pastWalkLimit);
        const int skipped = notPages + cycles + notFound + pastWalkLimit;
        QString line = QStringLiteral("PDF page tree: entries skipped: %1").arg(skipped);
        if (!reasons.isEmpty())
            line += QStringLiteral(" (%1)").arg(reasons.join(QStringLiteral(", ")));
        if (cutShort)
            line += QStringLiteral(", walk stopped after %1 nodes").arg(nodesWalked);
        if (skipped > 0 || cutShort)
            qWarning().noquote() << line;
    }
};

// The leaf MuPDF's look-up gives for a page number, found by following its
// walk (pdf_lookup_page_loc) step by step: kids skipped by their /Count,
// nodes checked against those above them by object number only, so a node
// without a number is never seen as a cycle and a walk can go on for as
// long as the file makes it. Each step is paid from the budget as it is
// taken, and the walk ends when the budget does: MuPDF is asked only for
// what this walk found within it.
struct LookUp
{
    enum Result { Page, NotPage, NotFound, Cycle, PastLimit, Repaired } result = NotFound;
    int number = 0; // of the page object; 0 for one written in place
    qint64 steps = 0;
};

LookUp lookUpAsMuPdf(fz_context* ctx, pdf_document* doc, int pageNumber, WalkBudget& budget)
{
    LookUp found;
    const bool repaired = pdf_was_repaired(ctx, doc);
    // An object loaded on the way may make MuPDF repair the file, which
    // frees the objects held here.
    const auto objectsKept = [&] { return bool(pdf_was_repaired(ctx, doc)) == repaired; };
    const auto pay = [&](qint64 steps) {
        found.steps += steps;
        return budget.spend(steps);
    };
    pdf_obj* node = pageTreeRoot(ctx, doc);
    if (!objectsKept())
        return {LookUp::Repaired};
    QSet<int> numbered;
    qint64 depth = 0;
    int skip = pageNumber;
    while (node) {
        int length = 0;
        pdf_obj* kids = kidsOf(ctx, node, &length);
        if (!objectsKept())
            return {LookUp::Repaired};
        if (length == 0)
            return found;
        const int number = pdf_to_num(ctx, node);
        if (number > 0) {
            if (!pay(depth / kMarkComparisonsPerStep))
                return {LookUp::PastLimit};
            if (numbered.contains(number))
                return {LookUp::Cycle};
            numbered.insert(number);
        }
        ++depth;
        pdf_obj* next = nullptr;
        for (int i = 0; i < length && !next; ++i) {
            pdf_obj* kid = kidAt(ctx, kids, i);
            const TreeEntry entry = treeEntry(ctx, kid);
            if (!objectsKept())
                return {LookUp::Repaired};
            if (!pay(entry.steps()))
                return {LookUp::PastLimit};
            if (entry.node) {
                if (skip < entry.count)
                    next = kid;
                else
                    skip = wrapped(qint64(skip) - entry.count);
            } else if (skip == 0) {
                found.result = entry.page ? LookUp::Page : LookUp::NotPage;
                found.number = pdf_to_num(ctx, kid);
                return found;
            } else {
                skip = wrapped(qint64(skip) - 1);
            }
        }
        node = next;
    }
    return found;
}

// The leaves of a PDF's page tree in page order, read once, depth first,
// with the tests MuPDF's walk uses: a node listed in several places gives
// its leaves at each, and a page may be written inside its parent's /Kids.
// A node that is its own ancestor is a cycle. The walk stops after
// kReachableEntries leaves or InputLimits::kMaxPageTreeNodes nodes, which a
// node shared along many paths would otherwise multiply beyond any bound.
//
// Leaf n is where MuPDF's look-up of page n lands only while every node
// before it and above it holds the /Count of its leaves: placed() says how
// many leaves are so. For those, what MuPDF's walk to a leaf costs is known
// here exactly; past them only MuPDF's look-up says what a page is.
class PageTree
{
public:
    struct Leaf
    {
        int number; // 0 for a leaf written in place
        bool page;
        qint64 walkSteps; // of MuPDF's walk to it
    };

    PageTree(fz_context* ctx, pdf_document* doc)
        : m_ctx(ctx)
    {
        // A repair during the walk frees the objects it has read: read
        // the repaired file again, once, as MuPDF repairs only once.
        const bool repaired = pdf_was_repaired(ctx, doc);
        walk(pageTreeRoot(ctx, doc));
        if (!repaired && pdf_was_repaired(ctx, doc)) {
            m_leaves.clear();
            m_placed = std::numeric_limits<int>::max();
            m_nodes = 0;
            m_cutShort = false;
            walk(pageTreeRoot(ctx, doc));
        }
        m_placed = std::min(m_placed, size());
    }
    PageTree(const PageTree&) = delete;
    PageTree& operator=(const PageTree&) = delete;

    int size() const { return int(m_leaves.size()); }
    const Leaf& leaf(int i) const { return m_leaves[size_t(i)]; }
    int placed() const { return m_placed; }
    // True when every leaf is placed and no page lies past them.
    bool whole() const { return m_placed == size() && !m_cutShort; }
    bool cutShort() const { return m_cutShort; }
    int nodesWalked() const { return m_nodes; }

    // Placed leaf by placed leaf, the page object's number; 0 where no page
    // object is to be looked up through the page map.
    std::vector<int> objectNumbers() const
    {
        std::vector<int> numbers;
        numbers.reserve(size_t(m_placed));
        for (int i = 0; i < m_placed; ++i)
            numbers.push_back(m_leaves[size_t(i)].page ? m_leaves[size_t(i)].number : 0);
        return numbers;
    }

private:
    struct Level
    {
        pdf_obj* node; // a reference of ours, so it outlives a repair
        pdf_obj* kids;
        int kidCount;
        int next;
        int count;
        int firstLeaf;
        qint64 walkSteps; // of MuPDF's walk over this node's kids so far
    };

    void unplaceFrom(int leaf) { m_placed = std::min(m_placed, leaf); }

    void walk(pdf_obj* root)
    {
        if (!root)
            return;
        std::vector<Level> path;
        QSet<int> numbersOnPath;
        QSet<pdf_obj*> unnumberedOnPath;
        qint64 pathSteps = 0;
        const auto visit = [&](pdf_obj* object) {
            ++m_nodes;
            const TreeEntry entry = treeEntry(m_ctx, object);
            if (!path.empty()) {
                path.back().walkSteps += entry.steps();
                pathSteps += entry.steps();
            }
            const int number = pdf_to_num(m_ctx, object);
            pdf_obj* direct = entry.node ? resolvedOrNull(object) : nullptr;
            if (!direct) {
                m_leaves.push_back({number, entry.page, pathSteps});
                return;
            }
            // MuPDF's walk fails inside a cycle and skips it by a /Count
            // that stands for nothing: leaves from here on are not placed.
            if (number != 0 ? numbersOnPath.contains(number) : unnumberedOnPath.contains(direct)) {
                unplaceFrom(size());
                return;
            }
            if (number != 0)
                numbersOnPath.insert(number);
            else
                unnumberedOnPath.insert(direct);
            int kidCount = 0;
            pdf_obj* kids = kidsOf(m_ctx, direct, &kidCount);
            path.push_back({pdf_keep_obj(m_ctx, direct), kids, kidCount, 0, entry.count, size(), 0});
        };
        visit(root);
        while (!path.empty()) {
            if (size() >= kReachableEntries || m_nodes >= InputLimits::kMaxPageTreeNodes) {
                m_cutShort = true;
                unplaceFrom(path.size() > 1 ? path[1].firstLeaf : size());
                break;
            }
            Level& level = path.back();
            if (level.next < level.kidCount) {
                visit(kidAt(m_ctx, level.kids, level.next++));
                continue;
            }
            // The root's /Count is the page count; MuPDF's walk reads those
            // of the nodes below it.
            if (path.size() > 1 && level.count != size() - level.firstLeaf)
                unplaceFrom(level.firstLeaf);
            const int number = pdf_to_num(m_ctx, level.node);
            numbersOnPath.remove(number);
            unnumberedOnPath.remove(level.node);
            pathSteps -= level.walkSteps;
            pdf_drop_obj(m_ctx, level.node);
            path.pop_back();
        }
        for (const Level& level : path)
            pdf_drop_obj(m_ctx, level.node);
    }

    pdf_obj* resolvedOrNull(pdf_obj* object)
    {
        return orOnError<pdf_obj*>(m_ctx, nullptr, [&]() -> pdf_obj* {
            return pdf_is_dict(m_ctx, object) ? pdf_resolve_indirect(m_ctx, object) : nullptr;
        });
    }

    fz_context* m_ctx;
    std::vector<Leaf> m_leaves;
    int m_placed = std::numeric_limits<int>::max();
    int m_nodes = 0;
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
// may be billions, and gives up on any entry that is no page. The map has
// size entries; those of 0 must not be looked up through it. Dropped with
// pdf_drop_page_tree. False when no map was set.
bool installPageMap(fz_context* ctx, pdf_document* doc, std::vector<int> entries, int size)
{
    if (doc->page_map_nesting != 0 || size <= 0)
        return false;
    entries.resize(size_t(size), 0);
    std::vector<pdf_rev_page_map> reverse(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        reverse[i] = {int(i), entries[i]};
    // Sorted by object, as MuPDF searches it.
    std::stable_sort(reverse.begin(), reverse.end(),
                     [](const pdf_rev_page_map& a, const pdf_rev_page_map& b) { return a.object < b.object; });
    return setPageMap(ctx, doc, reverse.data(), entries.data(), size);
}

// Loads page number of a document without a page tree of its own making.
fz_page* loadPage(fz_context* ctx, fz_document* doc, int number)
{
    return orOnError<fz_page*>(ctx, nullptr, [&] { return fz_load_page(ctx, doc, number); });
}

pdf_obj* loadObject(fz_context* ctx, pdf_document* doc, int number)
{
    return orOnError<pdf_obj*>(ctx, nullptr, [&] { return pdf_load_object(ctx, doc, number); });
}

// Loads the pages of a PDF by number, each the page MuPDF's look-up gives.
// Where the page tree says so for certain (a placed leaf), page n is one
// look-up in the page map, or, for a page written inside its parent's
// /Kids, MuPDF's walk at the cost the tree has counted. Elsewhere MuPDF's
// look-up is followed step by step first, within the walk budget, and
// decides. MuPDF is not asked to load an entry that is no page, as it would
// make up a blank page for it. After MuPDF repairs the file, which loads every
// object again, the tree and the map are read again.
class PageLoader
{
public:
    PageLoader(fz_context* ctx, pdf_document* doc, int pageCount)
        : m_ctx(ctx)
        , m_doc(doc)
        , m_mapSize(std::min(pageCount, kReachableEntries))
    {
        readTree();
    }
    ~PageLoader() { dropPageMap(); }
    PageLoader(const PageLoader&) = delete;
    PageLoader& operator=(const PageLoader&) = delete;

    // Null when the page cannot be loaded or is skipped.
    fz_page* load(int number)
    {
        if (repairedSinceRead())
            readTree();
        int object = 0;
        qint64 walkSteps = 0;
        if (number < m_tree->placed()) {
            const PageTree::Leaf& leaf = m_tree->leaf(number);
            if (!leaf.page) {
                ++m_skipped.notPages;
                return nullptr;
            }
            object = leaf.number;
            walkSteps = leaf.walkSteps;
        } else if (m_tree->whole()) {
            return nullptr; // past the last page, where MuPDF finds none either
        } else {
            const LookUp found = lookUpAsMuPdf(m_ctx, m_doc, number, m_budget);
            switch (found.result) {
            case LookUp::Repaired:
                // MuPDF repairs a file once: the next look-up holds.
                return load(number);
            case LookUp::NotPage:
                ++m_skipped.notPages;
                return nullptr;
            case LookUp::NotFound:
                ++m_skipped.notFound;
                return nullptr;
            case LookUp::Cycle:
                ++m_skipped.cycles;
                return nullptr;
            case LookUp::PastLimit:
                ++m_skipped.pastWalkLimit;
                return nullptr;
            case LookUp::Page:
                break;
            }
            object = found.number;
            walkSteps = found.steps;
        }
        if (object != 0 && m_pageMap && number < m_mapSize)
            return loadMapped(number, object);
        if (!m_budget.spend(walkSteps)) {
            ++m_skipped.pastWalkLimit;
            return nullptr;
        }
        return loadByWalk(number);
    }

    void logSkipped()
    {
        m_skipped.cutShort = m_tree->cutShort();
        m_skipped.nodesWalked = m_tree->nodesWalked();
        m_skipped.log();
    }

private:
    bool repairedSinceRead() const { return bool(pdf_was_repaired(m_ctx, m_doc)) != m_repaired; }

    void readTree()
    {
        dropPageMap();
        m_tree = std::make_unique<PageTree>(m_ctx, m_doc);
        m_repaired = pdf_was_repaired(m_ctx, m_doc);
        m_pageMap = installPageMap(m_ctx, m_doc, m_tree->objectNumbers(), m_mapSize);
    }

    void dropPageMap()
    {
        if (m_pageMap)
            pdf_drop_page_tree(m_ctx, m_doc);
        m_pageMap = false;
    }

    // Through the page map, MuPDF 1.21's look-up hands pdf_load_page a
    // reference to the page object that nobody drops, besides the one the
    // page keeps: the object and all it holds would outlive the document.
    // That reference is dropped here when the object's count shows it, so
    // a MuPDF whose look-up only borrows is served as well. A repair during
    // the load drops the reference the file's table held.
    fz_page* loadMapped(int number, int objectNumber)
    {
        pdf_obj* object = loadObject(m_ctx, m_doc, objectNumber);
        if (!object)
            return nullptr;
        if (repairedSinceRead()) {
            pdf_drop_obj(m_ctx, object);
            return load(number);
        }
        m_doc->fwd_page_map[number] = objectNumber;
        const int before = pdf_obj_refs(m_ctx, object);
        fz_page* page = loadPage(m_ctx, &m_doc->super, number);
        pdf_page* pdfPage = page ? pdf_page_from_fz_page(m_ctx, page) : nullptr;
        const bool found = pdfPage && pdfPage->obj == object;
        const int tableDropped = repairedSinceRead() ? 1 : 0;
        if (pdf_obj_refs(m_ctx, object) - before + tableDropped > (found ? 1 : 0))
            pdf_drop_obj(m_ctx, object);
        pdf_drop_obj(m_ctx, object);
        if (page && !found) {
            ++m_skipped.notFound;
            fz_drop_page(m_ctx, page);
            page = nullptr;
        }
        return page;
    }

    // MuPDF's own walk finds the page: the page map is set aside, as it has
    // no entry for a page without an object number.
    fz_page* loadByWalk(int number)
    {
        int* forward = m_doc->fwd_page_map;
        m_doc->fwd_page_map = nullptr;
        fz_page* page = loadPage(m_ctx, &m_doc->super, number);
        m_doc->fwd_page_map = forward;
        return page;
    }

    fz_context* m_ctx;
    pdf_document* m_doc;
    const int m_mapSize;
    std::unique_ptr<PageTree> m_tree;
    bool m_repaired = false;
    bool m_pageMap = false;
    WalkBudget m_budget;
    SkippedEntries m_skipped;
};

bool boundPage(fz_context* ctx, fz_page* page, fz_rect* bounds)
{
    return orOnError(ctx, false, [&] {
        *bounds = fz_bound_page(ctx, page);
        return true;
    });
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
        {
            std::unique_ptr<PageLoader> loader;
            if (pdf)
                loader = std::make_unique<PageLoader>(ctx, pdf, pageCount);
            DocumentPageRun run("PDF");
            bool scaleLogged = false;
            for (int number = 0; number < pageCount && run.mayReadNext(); ++number) {
                fz_page* page = loader ? loader->load(number) : loadPage(ctx, doc, number);
                const QImage image = page ? renderPage(ctx, page, number, run, &scaleLogged) : QImage();
                fz_drop_page(ctx, page);
                if (image.isNull()) {
                    run.pageUnreadable();
                    continue;
                }
                run.pageTaken();
                onPage(image);
            }
            if (loader)
                loader->logSkipped();
        }
        fz_drop_document(ctx, doc);
    }
    fz_flush_warnings(ctx);
    fz_drop_context(ctx);
    messages.log();
    return result;
}
