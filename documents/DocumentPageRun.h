#pragma once

#include <QtGlobal>

// Keeps count while the pages of one imported document are read, and says
// when to stop: once InputLimits::kMaxDocumentPages pages are taken, after
// InputLimits::kMaxUnreadablePagesInRow unreadable pages in a row, or once
// the pages drawn reach InputLimits::kMaxDrawnDocumentPixels. Each stop
// writes one warning line, so a document that claims billions of missing
// pages costs a few lines, not one per page.
class DocumentPageRun
{
public:
    // kind names the document in the warning ("PDF", "TIFF").
    explicit DocumentPageRun(const char* kind);

    // Asked before each page; false once reading must stop.
    bool mayReadNext();
    void pageTaken();
    void pageUnreadable();
    // Pixels spent drawing a page, whether or not the drawing succeeded.
    void pixelsDrawn(qint64 pixels);

private:
    void stop(const char* why);

    const char* m_kind;
    int m_taken = 0;
    int m_unreadableInRow = 0;
    int m_seen = 0;
    qint64 m_drawnPixels = 0;
    bool m_stopped = false;
};
