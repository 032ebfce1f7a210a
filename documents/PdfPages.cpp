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

// Pages whose load may be tried before reading stops: kMaxDocumentPages
// taken, each behind fewer than kMaxUnreadablePagesInRow failures, and a run
// of failures at the end. Pages further on are never asked for.
constexpr int kPagesTried = (InputLimits::kMaxDocumentPages + 1) * InputLimits::kMaxUnreadablePagesInRow;

// What reading one page tree entry costs the walk below, in steps: a page or
// a node, or an entry that is no page, which costs a failed object load and
// a warning when it points to a missing object.
constexpr qint64 kWalkStepsPerPage = 1;
constexpr qint64 kWalkStepsPerNonPage = 40;

// A page tree entry as MuPDF's look-up reads it: a node it descends into or
// skips by /Count, or a leaf it counts as one page, warning when it is no
// page. Read with the same tests, so that its look-up can be followed here.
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

pdf_obj* resolvedOrNull(fz_context* ctx, pdf_obj* object)
{
    return orOnError<pdf_obj*>(ctx, nullptr, [&]() -> pdf_obj* {
        return pdf_is_dict(ctx, object) ? pdf_resolve_indirect(ctx, object) : nullptr;
    });
}

// Page numbers on their way down MuPDF's look-up (pdf_lookup_page_loc).
// Each carries the pages it has still to skip, an int that wraps, and every
// number that reaches a node along one path has skipped the same: so a set
// of them is a few ranges of skip values and one offset, number = skip +
// offset (mod 2^32).
class SkipSet
{
public:
    SkipSet() = default;
    // Page numbers at the root, none skipped yet: sorted, disjoint ranges
    // of numbers first to last.
    explicit SkipSet(const std::vector<std::pair<qint64, qint64>>& numbers)
    {
        for (const auto& range : numbers)
            m_ranges.push_back({range.first, range.second});
    }

    bool empty() const { return m_ranges.empty(); }
    qint64 rangeCount() const { return qint64(m_ranges.size()); }

    // A node kid of this /Count: MuPDF descends into it with the numbers
    // whose skip is below its count, returned; the rest skip its count.
    SkipSet takeBelow(int count)
    {
        SkipSet below;
        below.m_offset = m_offset;
        std::vector<Range> rest;
        for (const Range& range : m_ranges) {
            if (range.first < count)
                below.m_ranges.push_back({range.first, std::min<qint64>(range.last, count - 1)});
            if (range.last >= count)
                rest.push_back({std::max<qint64>(range.first, count), range.last});
        }
        m_ranges.swap(rest);
        skip(count);
        return below;
    }

    // A leaf kid: the number with nothing left to skip lands on it, and the
    // rest skip it. The number landed, or none.
    SkipSet takeLeaf()
    {
        SkipSet landed;
        landed.m_offset = m_offset;
        std::vector<Range> rest;
        for (const Range& range : m_ranges) {
            if (range.first > 0 || range.last < 0) {
                rest.push_back(range);
                continue;
            }
            landed.m_ranges.push_back({0, 0});
            if (range.first < 0)
                rest.push_back({range.first, -1});
            if (range.last > 0)
                rest.push_back({1, range.last});
        }
        m_ranges.swap(rest);
        skip(1);
        return landed;
    }

    // The lowest page number in the set; -1 when it is empty.
    qint64 firstNumber() const
    {
        qint64 first = -1;
        forEachNumberRange([&](qint64 from, qint64) { first = first < 0 ? from : std::min(first, from); });
        return first;
    }

    // Calls f(first, last) for each range of page numbers in the set.
    template <typename F>
    void forEachNumberRange(F f) const
    {
        for (const Range& range : m_ranges) {
            const qint64 first = numberOf(range.first);
            const qint64 last = numberOf(range.last);
            if (first <= last) {
                f(first, last);
            } else { // never for page numbers, all below 2^31
                f(first, qint64(std::numeric_limits<quint32>::max()));
                f(0, last);
            }
        }
    }

private:
    struct Range
    {
        qint64 first; // skip values within int's range, first <= last
        qint64 last;
    };

    qint64 numberOf(qint64 skipValue) const { return qint64(quint32(quint64(skipValue) + m_offset)); }

    // Every skip less count, wrapping as MuPDF's int does.
    void skip(qint64 count)
    {
        constexpr qint64 kWrap = qint64(1) << 32;
        constexpr qint64 kMin = std::numeric_limits<int>::min();
        constexpr qint64 kMax = std::numeric_limits<int>::max();
        m_offset = quint32(m_offset + quint32(quint64(count)));
        std::vector<Range> shifted;
        shifted.reserve(m_ranges.size() + 1);
        for (const Range& range : m_ranges) {
            // Less than a wrap wide, so it crosses one end of int's range at most.
            const qint64 first = range.first - count;
            const qint64 last = range.last - count;
            if (first > kMax || last < kMin) {
                const qint64 by = first > kMax ? -kWrap : kWrap;
                shifted.push_back({first + by, last + by});
            } else if (last > kMax) {
                shifted.push_back({first, kMax});
                shifted.push_back({kMin, last - kWrap});
            } else if (first < kMin) {
                shifted.push_back({first + kWrap, kMax});
                shifted.push_back({kMin, last});
            } else {
                shifted.push_back({first, last});
            }
        }
        std::sort(shifted.begin(), shifted.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
        m_ranges.clear();
        for (const Range& range : shifted) {
            if (!m_ranges.empty() && m_ranges.back().last + 1 == range.first)
                m_ranges.back().last = range.last;
            else
                m_ranges.push_back(range);
        }
    }

    std::vector<Range> m_ranges;
    quint32 m_offset = 0;
};

// Page numbers that land on no page, and why.
enum class Miss { NotPage, Cycle, NotFound, PastLimit };

// Where MuPDF's look-up of a page number lands, found for every number of a
// document in one walk of its page tree: MuPDF never runs a walk of its own.
// Its look-up descends from the root's /Kids (whatever the root's type),
// reads each node's kids in order, descends into the first node kid whose
// /Count is above what the number has still to skip, or lands on a leaf
// when nothing is left to skip, and never comes back up; a node without
// kids, or whose object number is on the path above it, ends it. Here all
// numbers go down together: a node is entered once for the numbers that
// descend into it, so a node shared by many parents costs a visit for each
// path some number takes, and each entry read is a step counted in
// InputLimits::kMaxPageTreeWalkSteps, nodes entered in kMaxPageTreeNodes.
// Numbers whose walk would go past either are "past the walk limit".
//
// A page written inside its parent's /Kids is given an object number of its
// own in the document held in memory, so that every page loads through the
// page map; so is one read before MuPDF repaired the file. The kPagesTried
// lowest page numbers landing on a page are kept.
class PageTree
{
public:
    struct Page
    {
        int number;
        int object;
    };

    PageTree(fz_context* ctx, pdf_document* doc, int pageCount)
        : m_ctx(ctx)
        , m_doc(doc)
    {
        if (!walk(SkipSet({{0, qint64(pageCount) - 1}}))) {
            // MuPDF repaired the file while the tree was read, and loaded
            // every object again. Its own reading would have looked up the
            // numbers found so far before the repair: they keep the objects
            // read then. The rest are looked up in the repaired file, once,
            // as MuPDF repairs only once.
            for (Found& page : m_pages)
                page.readBeforeRepair = true;
            walk(SkipSet(unresolved(pageCount)));
        }
        keepLowest(kPagesTried);
        std::sort(m_pages.begin(), m_pages.end(), [](const Found& a, const Found& b) { return a.number < b.number; });
        numberPagesOfTheirOwn();
    }
    ~PageTree() { dropKept(); }
    PageTree(const PageTree&) = delete;
    PageTree& operator=(const PageTree&) = delete;

    int pageCount() const { return int(m_pages.size()); }
    Page page(int index) const { return {m_pages[size_t(index)].number, m_pages[size_t(index)].object}; }
    // The index of the first page whose number is from on or later;
    // pageCount() when there is none.
    int firstPageFrom(qint64 from) const
    {
        return int(std::lower_bound(m_pages.begin(), m_pages.end(), from,
                                    [](const Found& page, qint64 number) { return page.number < number; })
                   - m_pages.begin());
    }

    // Numbers below end that landed on no page for this reason.
    qint64 missed(Miss why, qint64 end) const
    {
        qint64 count = 0;
        for (const Missed& range : m_missed) {
            if (range.why == why && range.first < end)
                count += std::min(range.last, end - 1) - range.first + 1;
        }
        return count;
    }
    bool cutShort() const { return m_cutShort; }
    int nodesEntered() const { return m_nodesEntered; }

private:
    struct Found
    {
        int number;
        int object; // 0 for a page written in place, until numbered
        pdf_obj* dict; // held in m_kept until numbered
        bool readBeforeRepair;
    };
    struct Missed
    {
        qint64 first;
        qint64 last;
        Miss why;
    };
    struct Level
    {
        pdf_obj* node; // held by the document, as the walk ends at a repair
        int number;
        pdf_obj* kids;
        int kidCount;
        int next;
        SkipSet numbers;
    };

    void miss(const SkipSet& numbers, Miss why)
    {
        numbers.forEachNumberRange([&](qint64 first, qint64 last) { m_missed.push_back({first, last, why}); });
    }

    bool repairedSince(bool repaired) const { return bool(pdf_was_repaired(m_ctx, m_doc)) != repaired; }

    // The numbers in 0 to pageCount - 1 that have neither landed nor
    // missed, as ranges.
    std::vector<std::pair<qint64, qint64>> unresolved(int pageCount) const
    {
        std::vector<std::pair<qint64, qint64>> resolved;
        resolved.reserve(m_pages.size() + m_missed.size());
        for (const Found& page : m_pages)
            resolved.emplace_back(page.number, page.number);
        for (const Missed& range : m_missed)
            resolved.emplace_back(range.first, range.last);
        std::sort(resolved.begin(), resolved.end());
        std::vector<std::pair<qint64, qint64>> rest;
        qint64 next = 0;
        for (const auto& range : resolved) {
            if (range.first > next)
                rest.emplace_back(next, range.first - 1);
            next = std::max(next, range.second + 1);
        }
        if (next < pageCount)
            rest.emplace_back(next, qint64(pageCount) - 1);
        return rest;
    }

    // False when MuPDF repaired the file meanwhile: the numbers on their
    // way then are left unresolved.
    bool walk(SkipSet all)
    {
        const bool repaired = pdf_was_repaired(m_ctx, m_doc);
        pdf_obj* root = pageTreeRoot(m_ctx, m_doc);
        if (repairedSince(repaired))
            return false;
        if (!root) {
            miss(all, Miss::NotFound);
            return true;
        }
        std::vector<Level> path;
        QSet<int> numbersOnPath;
        qint64 steps = 0;
        // Enters a node with the numbers that descend into it; false when a
        // repair ends the walk.
        const auto enter = [&](pdf_obj* node, SkipSet&& numbers) {
            // Past the node limit the walk goes on, for numbers that need
            // no further node.
            if (m_nodesEntered >= InputLimits::kMaxPageTreeNodes) {
                m_cutShort = true;
                miss(numbers, Miss::PastLimit);
                return true;
            }
            ++m_nodesEntered;
            pdf_obj* direct = resolvedOrNull(m_ctx, node);
            if (repairedSince(repaired))
                return false;
            int kidCount = 0;
            pdf_obj* kids = direct ? kidsOf(m_ctx, direct, &kidCount) : nullptr;
            if (repairedSince(repaired))
                return false;
            const int number = pdf_to_num(m_ctx, node);
            if (kidCount == 0) {
                miss(numbers, Miss::NotFound);
            } else if (number > 0 && numbersOnPath.contains(number)) {
                miss(numbers, Miss::Cycle);
            } else {
                if (number > 0)
                    numbersOnPath.insert(number);
                path.push_back({direct, number, kids, kidCount, 0, std::move(numbers)});
            }
            return true;
        };
        bool going = enter(root, std::move(all));
        while (going && !path.empty()) {
            Level& level = path.back();
            if (level.numbers.empty() || level.next == level.kidCount) {
                miss(level.numbers, Miss::NotFound);
                numbersOnPath.remove(level.number);
                path.pop_back();
                continue;
            }
            pdf_obj* kid = kidAt(m_ctx, level.kids, level.next++);
            const TreeEntry entry = treeEntry(m_ctx, kid);
            if (repairedSince(repaired)) {
                going = false;
                break;
            }
            steps += entry.steps() + level.numbers.rangeCount() - 1;
            if (steps > InputLimits::kMaxPageTreeWalkSteps)
                break;
            if (entry.node) {
                SkipSet below = level.numbers.takeBelow(entry.count);
                if (!below.empty())
                    going = enter(kid, std::move(below)); // level may move
                continue;
            }
            SkipSet landed = level.numbers.takeLeaf();
            if (landed.empty())
                continue;
            if (!kid) {
                // A null entry is no landing to MuPDF's look-up: it reads the
                // node again from its first kid, with nothing left to skip,
                // unless its number shows it inside itself.
                if (level.number > 0)
                    miss(landed, Miss::Cycle);
                else
                    going = enter(level.node, std::move(landed)); // level may move
                continue;
            }
            const qint64 number = landed.firstNumber();
            if (!entry.page)
                m_missed.push_back({number, number, Miss::NotPage});
            else
                found(int(number), kid);
        }
        // Numbers still on their way when the walk ends go past its limit.
        const bool whole = !repairedSince(repaired);
        for (Level& level : path) {
            if (whole)
                miss(level.numbers, Miss::PastLimit);
        }
        return whole;
    }

    void found(int number, pdf_obj* kid)
    {
        // One reference of ours a dictionary, however often it is found:
        // MuPDF counts references in 16 bits.
        pdf_obj* dict = resolvedOrNull(m_ctx, kid);
        if (!m_kept.contains(dict)) {
            m_kept.insert(dict);
            pdf_keep_obj(m_ctx, dict);
        }
        m_pages.push_back({number, pdf_to_num(m_ctx, kid), dict, false});
        // Only the lowest numbers are ever read.
        if (m_pages.size() >= 2 * size_t(kPagesTried))
            keepLowest(kPagesTried);
    }

    void keepLowest(int count)
    {
        if (m_pages.size() <= size_t(count))
            return;
        const auto byNumber = [](const Found& a, const Found& b) { return a.number < b.number; };
        std::nth_element(m_pages.begin(), m_pages.begin() + count, m_pages.end(), byNumber);
        m_pages.resize(size_t(count));
    }

    // Each page written in place, or read before a repair, gets an object
    // number of its own, one per page dictionary however often it is listed.
    void numberPagesOfTheirOwn()
    {
        QHash<pdf_obj*, int> numbers;
        for (Found& page : m_pages) {
            if (page.object == 0 || page.readBeforeRepair) {
                auto known = numbers.constFind(page.dict);
                if (known == numbers.constEnd())
                    known = numbers.insert(page.dict, orOnError(m_ctx, 0, [&] {
                                               const int number = pdf_create_object(m_ctx, m_doc);
                                               pdf_update_object(m_ctx, m_doc, number, page.dict);
                                               return number;
                                           }));
                page.object = known.value();
            }
            page.dict = nullptr;
        }
        dropKept();
    }

    void dropKept()
    {
        for (pdf_obj* dict : qAsConst(m_kept))
            pdf_drop_obj(m_ctx, dict);
        m_kept.clear();
    }

    fz_context* m_ctx;
    pdf_document* m_doc;
    std::vector<Found> m_pages;
    QSet<pdf_obj*> m_kept;
    std::vector<Missed> m_missed;
    int m_nodesEntered = 0;
    bool m_cutShort = false;
};

// Why page numbers were skipped, logged in one line for the document.
struct SkippedEntries
{
    qint64 notPages = 0;
    qint64 cycles = 0;
    qint64 notFound = 0;
    qint64 pastWalkLimit = 0;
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
        const qint64 skipped = notPages + cycles + notFound + pastWalkLimit;
        QString line = QStringLiteral("PDF page tree: entries skipped: %1").arg(skipped);
        if (!reasons.isEmpty())
            line += QStringLiteral(" (%1)").arg(reasons.join(QStringLiteral(", ")));
        if (cutShort)
            line += QStringLiteral(", walk stopped after %1 nodes").arg(nodesWalked);
        if (skipped > 0 || cutShort)
            qWarning().noquote() << line;
    }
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

// Hands MuPDF a page map, as pdf_load_page_tree would build it, of the
// pages found: MuPDF loads map entry i in one look-up, where its own walk
// would go over every entry before it (quadratic, and repeating each
// missing entry's warning on every walk) or follow a page tree built to
// keep it walking. Its own builder sizes the map by the count the file
// claims, which may be billions, and gives up on any entry that is no page.
// Dropped with pdf_drop_page_tree. False when no map was set.
bool installPageMap(fz_context* ctx, pdf_document* doc, const std::vector<int>& objects)
{
    if (doc->page_map_nesting != 0 || objects.empty())
        return false;
    std::vector<pdf_rev_page_map> reverse(objects.size());
    for (size_t i = 0; i < objects.size(); ++i)
        reverse[i] = {int(i), objects[i]};
    // Sorted by object, as MuPDF searches it.
    std::stable_sort(reverse.begin(), reverse.end(),
                     [](const pdf_rev_page_map& a, const pdf_rev_page_map& b) { return a.object < b.object; });
    return setPageMap(ctx, doc, reverse.data(), objects.data(), int(objects.size()));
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

// Loads the pages of a PDF in page order, each the page dictionary MuPDF's
// look-up gives for its number, through a page map of the pages the page
// tree holds: entry i of the map is the i-th page found. Numbers that land
// on no page are passed over without asking MuPDF, which would make up a
// blank page for an entry that is no page. After MuPDF repairs the file,
// which loads every object again, the tree and the map are read again.
class PageLoader
{
public:
    PageLoader(fz_context* ctx, pdf_document* doc, int pageCount)
        : m_ctx(ctx)
        , m_doc(doc)
        , m_pageCount(pageCount)
    {
        readTree();
    }
    ~PageLoader() { dropPageMap(); }
    PageLoader(const PageLoader&) = delete;
    PageLoader& operator=(const PageLoader&) = delete;

    // The first page number from on that lands on a page; -1 when none does.
    int nextPage(int from)
    {
        if (repairedSinceRead())
            readTree();
        const int index = m_tree->firstPageFrom(from);
        return index < m_tree->pageCount() ? m_tree->page(index).number : -1;
    }

    // Null when the page cannot be loaded.
    fz_page* load(int number)
    {
        if (repairedSinceRead())
            readTree();
        const int index = m_tree->firstPageFrom(number);
        if (!m_pageMap || index == m_tree->pageCount() || m_tree->page(index).number != number) {
            ++m_notFound;
            return nullptr;
        }
        return loadMapped(number, index, m_tree->page(index).object);
    }

    // Logs the numbers below end that were passed over.
    void logSkipped(qint64 end) const
    {
        SkippedEntries skipped;
        skipped.notPages = m_tree->missed(Miss::NotPage, end);
        skipped.cycles = m_tree->missed(Miss::Cycle, end);
        skipped.notFound = m_tree->missed(Miss::NotFound, end) + m_notFound;
        skipped.pastWalkLimit = m_tree->missed(Miss::PastLimit, end);
        skipped.cutShort = m_tree->cutShort();
        skipped.nodesWalked = m_tree->nodesEntered();
        skipped.log();
    }

private:
    bool repairedSinceRead() const { return bool(pdf_was_repaired(m_ctx, m_doc)) != m_repaired; }

    void readTree()
    {
        dropPageMap();
        m_tree.reset();
        m_tree = std::make_unique<PageTree>(m_ctx, m_doc, m_pageCount);
        m_repaired = pdf_was_repaired(m_ctx, m_doc);
        std::vector<int> objects;
        objects.reserve(size_t(m_tree->pageCount()));
        for (int i = 0; i < m_tree->pageCount(); ++i)
            objects.push_back(m_tree->page(i).object);
        m_pageMap = installPageMap(m_ctx, m_doc, objects);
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
    fz_page* loadMapped(int number, int entry, int objectNumber)
    {
        pdf_obj* object = objectNumber > 0 ? loadObject(m_ctx, m_doc, objectNumber) : nullptr;
        if (!object)
            return nullptr;
        if (repairedSinceRead()) {
            pdf_drop_obj(m_ctx, object);
            return load(number);
        }
        m_doc->fwd_page_map[entry] = objectNumber;
        const int before = pdf_obj_refs(m_ctx, object);
        fz_page* page = loadPage(m_ctx, &m_doc->super, entry);
        pdf_page* pdfPage = page ? pdf_page_from_fz_page(m_ctx, page) : nullptr;
        const bool found = pdfPage && pdfPage->obj == object;
        const int tableDropped = repairedSinceRead() ? 1 : 0;
        if (pdf_obj_refs(m_ctx, object) - before + tableDropped > (found ? 1 : 0))
            pdf_drop_obj(m_ctx, object);
        pdf_drop_obj(m_ctx, object);
        if (page && !found) {
            ++m_notFound;
            fz_drop_page(m_ctx, page);
            page = nullptr;
        }
        return page;
    }

    fz_context* m_ctx;
    pdf_document* m_doc;
    const int m_pageCount;
    std::unique_ptr<PageTree> m_tree;
    bool m_repaired = false;
    bool m_pageMap = false;
    qint64 m_notFound = 0;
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
        DocumentPageRun run("PDF");
        bool scaleLogged = false;
        const auto take = [&](fz_page* page, int number) {
            const QImage image = page ? renderPage(ctx, page, number, run, &scaleLogged) : QImage();
            fz_drop_page(ctx, page);
            if (image.isNull()) {
                run.pageUnreadable();
                return;
            }
            run.pageTaken();
            onPage(image);
        };
        if (pdf) {
            // Numbers that land on no page are passed over, outside the run
            // of unreadable pages: the page tree's walk bounds them.
            PageLoader loader(ctx, pdf, pageCount);
            int number = loader.nextPage(0);
            while (number >= 0 && run.mayReadNext()) {
                take(loader.load(number), number);
                number = loader.nextPage(number + 1);
            }
            loader.logSkipped(number >= 0 ? number : pageCount);
        } else {
            for (int number = 0; number < pageCount && run.mayReadNext(); ++number)
                take(loadPage(ctx, doc, number), number);
        }
        fz_drop_document(ctx, doc);
    }
    fz_flush_warnings(ctx);
    fz_drop_context(ctx);
    messages.log();
    return result;
}
