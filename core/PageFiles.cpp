/*
 * Names and places page files: random UUID names in a data folder under Documents or home, with
 * the temporary folder as a fallback. Every path query recomputes the folder through dataFolder,
 * which may create it.
 */
#include "core/PageFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUuid>

namespace {

QString baseFolder()
{
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!docs.isEmpty()) {
        const QFileInfo info(docs);
        // Documents is used only when it exists as a writable directory.
        if (info.exists() && info.isDir() && info.isWritable())
            return docs;
    }
    return QDir::homePath();
}

} // namespace

QString makeUuidName()
{
    // The 36-character UUID loses its four hyphens, leaving the 32 hex digits that isPageFileName
    // matches.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).remove(QLatin1Char('-')).toLower();
}

namespace {

// The data folder, created when missing; the temporary folder when it cannot be.
QString dataFolder()
{
    QString folder = baseFolder() + QStringLiteral("/.scandata/");
    QDir dir(folder);
    if (!dir.exists())
        dir.mkpath(QStringLiteral("."));
    if (!dir.exists())
        folder = QDir::tempPath();
    return QDir(folder).absolutePath();
}

} // namespace

QString makeDataFilePath(const QString& ext)
{
    return QDir(dataFolder()).absoluteFilePath(makeUuidName() + QLatin1Char('.') + ext);
}

bool isPageFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    // The file must sit directly in the data folder; a page-file name in a subfolder or elsewhere
    // is not a page file.
    return isPageFileName(info.fileName()) && QDir(info.absolutePath()) == QDir(dataFolder());
}

bool isPageFileName(const QString& fileName)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{32}\\.png$"));
    return pattern.match(fileName).hasMatch();
}

void removeOldScanFiles()
{
    // The folder comes from makeDataFilePath, so it is the folder new page files go to, created if
    // missing.
    const QString folder = QFileInfo(makeDataFilePath(QStringLiteral("png"))).absolutePath();
    QDir dir(folder);
    if (!dir.exists())
        return;
    // The temporary folder is shared with other programs: there only files
    // that carry our own page-file names are ours to remove.
    const bool shared = QDir(folder) == QDir(QDir::tempPath());
    dir.setNameFilters({QStringLiteral("*.png")});
    dir.setFilter(QDir::Files);
    dir.setSorting(QDir::Unsorted);
    for (const QString& name : dir.entryList()) {
        if (shared && !isPageFileName(name))
            continue;
        dir.remove(name);
    }
}

QString makeTempFilePath(const QString& ext)
{
    // Unlike makeDataFilePath, no point is added here; ext is appended as given.
    return QDir::tempPath() + QLatin1Char('/') + makeUuidName() + ext;
}
