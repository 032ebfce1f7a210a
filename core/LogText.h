#pragma once

#include <QString>

namespace LogText {

// Page-supplied text as it may appear in a log line: at most
// InputLimits::kMaxLoggedPageTextChars characters, a cut one ending in "…".
QString pageText(const QString& text);

} // namespace LogText
