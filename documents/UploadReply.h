#pragma once

#include <QString>

// The error form of an upload reply text: {"error": "<text>"} with the text
// escaped as a JSON string, so the result always parses.
QString uploadErrorText(const QString& text);

// The text escaped for use inside a JSON string literal (without the quotes).
QString jsonEscaped(const QString& text);
