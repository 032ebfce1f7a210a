#pragma once

#include "core/InputLimits.h"

#include <QString>

// Keeps count while the pages of one imported document are read, and says
// when to stop: once InputLimits::kMaxDocumentPages pages are taken, after
// InputLimits::kMaxUnreadablePagesInRow unreadable pages in a row, or once
// the pixels spent on its pages reach the document's pixel budget. Each stop
// writes one warning line, so a document whose pages fail one after another
// costs a few lines, not one per page.
class DocumentPageRun
{
public:
    // kind names the document in the warning ("PDF", "TIFF"); budgetName
    // names the pixel budget ("drawing", "decoding").
    explicit DocumentPageRun(const char* kind, qint64 pixelBudget = InputLimits::kMaxDrawnDocumentPixels,
                             const char* budgetName = "drawing");

    // Asked before each page; false once reading must stop.
    bool mayReadNext();
    void pageTaken();
    void pageUnreadable();
    // Pixels spent drawing or decoding a page, whether or not it succeeded.
    void pixelsDrawn(qint64 pixels);

private:
    void stop(const QString& why);

    const char* m_kind;
    const qint64 m_pixelBudget;
    const char* m_budgetName;
    int m_taken = 0;
    int m_unreadableInRow = 0;
    int m_seen = 0;
    qint64 m_drawnPixels = 0;
    bool m_stopped = false;
};
