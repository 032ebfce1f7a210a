/*
 * A single process-wide settings store kept in an INI file in the per-user configuration folder.
 * instance() builds the one object on first use, and its constructor creates the folder and opens
 * the file. Every read, write or contains check locks the mutex, enters the group, touches the key
 * and leaves the group again. setValue writes the file to disk before it returns. The typed
 * getters and setters only wrap getValue and setValue with QVariant conversions.
 */
#include "app/SettingsManager.h"

#include <QDir>
#include <QMutexLocker>
#include <QSettings>
#include <QStandardPaths>

const QString GROUP_DEVICE = QStringLiteral("Device");
const QString GROUP_SCAN_PARAMS = QStringLiteral("ScanParams");
const QString GROUP_UI_SETTINGS = QStringLiteral("UISettings");
const QString GROUP_SECURITY = QStringLiteral("Security");
const QString KEY_LAST_DEVICE = QStringLiteral("LastDevice");
const QString KEY_LAST_DPI = QStringLiteral("LastDPI");
const QString KEY_LAST_SCAN_MODE = QStringLiteral("LastScanMode");
const QString KEY_LAST_FEED_MODE = QStringLiteral("LastFeedMode");
const QString KEY_LAST_DISPLAY_UI = QStringLiteral("LastDisplayUI");
const QString KEY_WINDOW_GEOMETRY = QStringLiteral("WindowGeometry");
const QString KEY_WINDOW_STATE = QStringLiteral("WindowState");
const QString KEY_ALLOWED_ORIGINS = QStringLiteral("AllowedOrigins");
const QString KEY_LISTEN_ADDRESS = QStringLiteral("ListenAddress");

SettingsManager& SettingsManager::instance()
{
    // A function-local static is built once, on the first call, and the language makes that first
    // construction thread-safe; it is destroyed at program exit, which deletes the QSettings
    // object.
    static SettingsManager store;
    return store;
}

SettingsManager::SettingsManager()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    // mkpath creates any missing parent folders, so the INI file can be written on a first run
    // when the configuration folder does not exist yet.
    QDir().mkpath(folder);
    m_settings = new QSettings(folder + QStringLiteral("/qvconfig.ini"), QSettings::IniFormat);
    // Non-ASCII group values are read and written as UTF-8 text.
    m_settings->setIniCodec("UTF-8");
}

SettingsManager::~SettingsManager()
{
    delete m_settings;
}

int SettingsManager::getInt(const QString& group, const QString& key, int defaultValue)
{
    // QVariant::toInt gives 0, not the default, when the stored value cannot be read as a number:
    // a key holding "abc" reads as 0, while a missing key reads as defaultValue.
    return getValue(group, key, QVariant(defaultValue)).toInt();
}

QString SettingsManager::getString(const QString& group, const QString& key, const QString& defaultValue)
{
    return getValue(group, key, QVariant(defaultValue)).toString();
}

QVariant SettingsManager::getValue(const QString& group, const QString& key, const QVariant& defaultValue)
{
    QMutexLocker lock(&m_mutex);
    m_settings->beginGroup(group);
    const QVariant value = m_settings->value(key, defaultValue);
    m_settings->endGroup();
    return value;
}

bool SettingsManager::contains(const QString& group, const QString& key)
{
    QMutexLocker lock(&m_mutex);
    m_settings->beginGroup(group);
    const bool present = m_settings->contains(key);
    m_settings->endGroup();
    return present;
}

void SettingsManager::setInt(const QString& group, const QString& key, int value)
{
    setValue(group, key, QVariant(value));
}

void SettingsManager::setString(const QString& group, const QString& key, const QString& value)
{
    setValue(group, key, QVariant(value));
}

void SettingsManager::setValue(const QString& group, const QString& key, const QVariant& value)
{
    QMutexLocker lock(&m_mutex);
    m_settings->beginGroup(group);
    m_settings->setValue(key, value);
    m_settings->endGroup();
    // The sync after every write is what puts the value in the file before the call returns; it
    // costs one file write per set.
    m_settings->sync();
}

void SettingsManager::sync()
{
    QMutexLocker lock(&m_mutex);
    m_settings->sync();
}

QString SettingsManager::fileName() const
{
    // This takes no lock: the path is fixed by the constructor and never changes afterwards.
    return m_settings->fileName();
}
