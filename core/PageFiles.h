#pragma once

#include <QString>

// Page files: PNG files with random 32-hex-digit names in the data folder
// ".scandata" under the user's Documents folder (or home folder).

// Path of a new file in the data folder, named makeUuidName() + "." + ext.
// Creates the data folder when it is missing; falls back to the temporary
// folder when it cannot be created. No file is created.
QString makeDataFilePath(const QString& ext);

// A fresh random UUID as 32 lower-case hexadecimal digits.
QString makeUuidName();

// Removes the old page files of the data folder (run once at start-up).
void removeOldScanFiles();

// True for one of the system's own page files: a page-file name directly in
// the data folder. Files the user opened from elsewhere are not.
bool isPageFile(const QString& path);

// True for a name the system gives its page files: 32 lower-case hex digits
// followed by ".png".
bool isPageFileName(const QString& fileName);

// Path of a new file directly in the system's temporary folder, named
// makeUuidName() followed by ext (which includes its point, e.g. ".pdf").
QString makeTempFilePath(const QString& ext);
