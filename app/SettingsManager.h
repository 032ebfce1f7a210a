#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>

class QSettings;

// Group and key names of the settings file, shared by every reader and writer.
extern const QString GROUP_DEVICE;
extern const QString GROUP_SCAN_PARAMS;
extern const QString GROUP_UI_SETTINGS;
extern const QString GROUP_SECURITY;
extern const QString KEY_LAST_DEVICE;
extern const QString KEY_LAST_DPI;
extern const QString KEY_LAST_SCAN_MODE;
extern const QString KEY_LAST_FEED_MODE;
extern const QString KEY_LAST_DISPLAY_UI;
extern const QString KEY_WINDOW_GEOMETRY;
extern const QString KEY_WINDOW_STATE;
extern const QString KEY_ALLOWED_ORIGINS;
extern const QString KEY_LISTEN_ADDRESS;

// The process-wide store of what the program remembers between runs: the
// INI file qvconfig.ini in the per-user configuration folder. Every set is
// in the file when the call returns.
class SettingsManager
{
public:
    static SettingsManager& instance();

    int getInt(const QString& group, const QString& key, int defaultValue);
    QString getString(const QString& group, const QString& key, const QString& defaultValue);
    QVariant getValue(const QString& group, const QString& key, const QVariant& defaultValue = QVariant());
    bool contains(const QString& group, const QString& key);

    void setInt(const QString& group, const QString& key, int value);
    void setString(const QString& group, const QString& key, const QString& value);
    void setValue(const QString& group, const QString& key, const QVariant& value);

    void sync();

    QString fileName() const;

    SettingsManager(const SettingsManager&) = delete;
    SettingsManager& operator=(const SettingsManager&) = delete;

private:
    SettingsManager();
    ~SettingsManager();

    // Group selection is state of the shared settings object, so it and the
    // value access of one call must not interleave with another call's.
    QMutex m_mutex;
    QSettings* m_settings = nullptr;
};
