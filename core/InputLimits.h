#pragma once

#include <QtGlobal>

// Bounds on what outside input (scanners, downloaded documents, opened files,
// page commands) may make us allocate. Each bound is defined here once and used
// by every place that makes a picture or reads data from outside.
namespace InputLimits {

// What a scanner may make a scan do. A Data Source Manager or a source that
// never says "no more" is stopped here instead of spinning or filling the disk.
// Sources listed from one manager; far beyond any real installation.
constexpr int kMaxScanSources = 256;
// Pages one scan keeps; a feeder that never runs empty stops here.
constexpr int kMaxPagesPerScan = 10000;
// Transfers in a row that give no page before the scan is given up.
constexpr int kMaxFailedTransfersInARow = 10;

// Largest picture we make, in pixels: a 1200-dpi A4 scan (about 139 MP) fits
// and rotates by quarter turns; an A0 page rendered at 72 dpi is 8 MP.
constexpr qint64 kMaxPagePixels = 256LL * 1000 * 1000;

// True when a width x height picture is non-empty and within kMaxPagePixels.
constexpr bool fitsPageLimit(qint64 width, qint64 height)
{
    return width > 0 && height > 0 && width <= kMaxPagePixels / height;
}

// Bytes that decoding one picture file may allocate, counted from what the
// file says before anything is decoded: the picture in the format it decodes
// to and the decoder's own buffers (a progressive JPEG's coefficients, a GIF's
// second copy of its screen, the bytes an icon entry claims). Every picture
// within kMaxPagePixels fits at 4 bytes a pixel (256 MP take 1.02 GB), so
// colour pages and photos read as far as the pixel bound lets them; formats
// that cost more still take an A4 page at 600 dpi many times over: a 16-bit
// colour PNG up to 134 MP (A4 at 600 dpi is 35 MP), a progressive JPEG up to
// 107 MP in full colour sampling and 153 MP in the usual 4:2:0. Small files
// that claim more (2 GB and up from a few hundred bytes) are refused.
constexpr qint64 kMaxDecodeBytes = 1LL << 30;

// Page commands that may wait (scan, dialog, download, upload) running at
// once. Each waits in a nested event loop and the next commands run inside
// it, so each is a level of the GUI thread's stack: without a bound a few
// thousand slow downloads overflow it. Such commands past the bound wait in
// the queue for their turn; commands that cannot wait run all the same.
constexpr int kMaxRunningCommands = 32;

// Commands received and not yet started, by count and by their message
// bytes: those that may wait in all, and every command of one page. A
// message past a bound is refused. One page flooding the queue cannot take
// it from the others, and commands that cannot wait, which leave the queue
// at the next turn of the event loop, are held only by their page's bound.
constexpr int kMaxQueuedCommands = 10000;
constexpr int kMaxQueuedCommandsPerClient = 1000;
constexpr qint64 kMaxQueuedBytes = 64LL << 20;
constexpr qint64 kMaxQueuedBytesPerClient = 16LL << 20;

// Page-supplied text (a command name, a URL, a file name) quoted in a log
// line is cut to this many characters, so the log's line cap also bounds
// its bytes.
constexpr int kMaxLoggedPageTextChars = 500;

// Most pages taken from one imported document; a page tree may claim billions.
constexpr int kMaxDocumentPages = 5000;

// Reading a document stops after this many unreadable pages in a row: pages
// that each fail at a cost (a load, a drawing, a decoding) are not tried
// without end. A PDF page tree's entries that are no page do not count here;
// its walk's bounds below hold them.
constexpr int kMaxUnreadablePagesInRow = 16;

// Largest picture an imported PDF page is drawn at. The list keeps only a
// thumbnail of it, so drawing larger buys nothing; an A0 page at 72 dpi (8 MP)
// still comes out at one pixel per point.
constexpr qint64 kMaxDrawnPagePixels = 16LL * 1000 * 1000;

// Pixels drawn for all pages of one imported PDF together; reading stops once
// they are spent. 5,000 A4 pages at 72 dpi take 2,500 MP.
constexpr qint64 kMaxDrawnDocumentPixels = 4000LL * 1000 * 1000;

// Nodes of a PDF page tree entered to find where its page numbers land. A
// node listed in several places is entered at each for the numbers that
// reach it there, and one written inside itself can be entered without end;
// each entry keeps a level of the walk, about a hundred bytes.
constexpr int kMaxPageTreeNodes = 200 * 1000;

// Steps of that walk for one document: each page tree entry read costs a
// step (a few dozen nanoseconds), and one more for each further range of
// page numbers that reads it; an entry that is no page costs 40 (a missing
// object's failed load and its warning). Shared nodes and nodes inside
// themselves can make the walk read billions of entries. About 2 s at most.
constexpr qint64 kMaxPageTreeWalkSteps = 30LL * 1000 * 1000;

// Pixels decoded for all pages of one imported TIFF together; reading stops
// once they are spent: after 460 A4 pages at 300 dpi, or 16 pages at the page
// size limit. A page over kMaxDrawnPagePixels is decoded a band at a time and
// reduced to within it, since the list keeps only a thumbnail. Each page is
// also held to kMaxDecodeBytes, counted from its layout before decoding.
constexpr qint64 kMaxDecodedDocumentPixels = 4000LL * 1000 * 1000;

// Kinds of library warning logged for one document (each once, with its
// count); further kinds are only counted.
constexpr int kMaxDocumentWarningKinds = 32;

// Largest document body a download stores.
constexpr qint64 kMaxDownloadBytes = 1LL << 30;

// A download or upload that moves fewer than kTransferStallBytes (sent and
// received together) in any window of kTransferStallMs, without reaching its
// end, fails: a server that stalls, or trickles a byte now and then, cannot
// hold a waiting command forever.
constexpr int kTransferStallMs = 60 * 1000;
constexpr qint64 kTransferStallBytes = 64 * 1024;

} // namespace InputLimits
