/*
 * Shortens page-supplied text for logging, never splitting a surrogate pair and marking any cut
 * with an ellipsis.
 */
#include "core/LogText.h"

#include "core/InputLimits.h"

QString LogText::pageText(const QString& text)
{
    int keep = InputLimits::kMaxLoggedPageTextChars;
    if (text.size() <= keep)
        return text;
    // Never half a surrogate pair.
    if (text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.left(keep) + QChar(0x2026);
}
