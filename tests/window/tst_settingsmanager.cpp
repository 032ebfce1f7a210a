/*
 * Checks the settings singleton against its INI file: where the file lives, what reads return for
 * keys never written, that each setter reaches disk before returning, and that sync picks up
 * another writer's edits. Slots run in declaration order and share one file, so earlier tests see
 * a store that later ones have not yet written.
 */
#include <QtTest>

#include <QSettings>

#include "AppTestEnv.h"
#include "app/SettingsManager.h"

class TestSettingsManager : public QObject
{
    Q_OBJECT

private slots:
    void fileInPerUserConfigFolder()
    {
        // Expected path is the per-user config root, then the application name as folder, then the
        // fixed file name.
        const QString expected = qEnvironmentVariable("XDG_CONFIG_HOME") + "/"
            + QCoreApplication::applicationName() + "/qvconfig.ini";
        QCOMPARE(SettingsManager::instance().fileName(), expected);
        // The folder must already exist before anything is written.
        QVERIFY(QFileInfo(expected).dir().exists());
    }

    void absentKeysGiveTheCallersDefault()
    {
        SettingsManager& s = SettingsManager::instance();
        // Runs before setsReachTheFileAtOnce stores 600 here, so the default 300 must come back.
        QCOMPARE(s.getInt(GROUP_SCAN_PARAMS, KEY_LAST_DPI, 300), 300);
        QCOMPARE(s.getString(GROUP_SCAN_PARAMS, KEY_LAST_SCAN_MODE, "Color"), QString("Color"));
        QVERIFY(s.getValue(GROUP_UI_SETTINGS, KEY_WINDOW_GEOMETRY).toByteArray().isEmpty());
        QVERIFY(!s.contains(GROUP_SECURITY, KEY_ALLOWED_ORIGINS));
    }

    // Each set is in the file when the call returns, so a process killed
    // right after keeps it; texts are UTF-8, bytes and integers round-trip.
    void setsReachTheFileAtOnce()
    {
        SettingsManager& s = SettingsManager::instance();
        const QString name = QStringLiteral("扫描仪 Ünïcode 1");
        // Length 11 is given explicitly so the leading zero byte stays part of the array.
        const QByteArray bytes("\x00\x01geometry\xff", 11);

        s.setString(GROUP_DEVICE, KEY_LAST_DEVICE, name);
        QCOMPARE(settingInFile(GROUP_DEVICE, KEY_LAST_DEVICE).toString(), name);
        s.setInt(GROUP_SCAN_PARAMS, KEY_LAST_DPI, 600);
        QCOMPARE(settingInFile(GROUP_SCAN_PARAMS, KEY_LAST_DPI).toInt(), 600);
        s.setValue(GROUP_UI_SETTINGS, KEY_WINDOW_GEOMETRY, bytes);
        QCOMPARE(settingInFile(GROUP_UI_SETTINGS, KEY_WINDOW_GEOMETRY).toByteArray(), bytes);

        QCOMPARE(s.getString(GROUP_DEVICE, KEY_LAST_DEVICE, QString()), name);
        QCOMPARE(s.getInt(GROUP_SCAN_PARAMS, KEY_LAST_DPI, 300), 600);
        QCOMPARE(s.getValue(GROUP_UI_SETTINGS, KEY_WINDOW_GEOMETRY).toByteArray(), bytes);

        // Reads the raw file to prove groups become INI sections and the name is stored as UTF-8
        // bytes, not escaped; on failure the whole text is printed.
        QFile raw(s.fileName());
        QVERIFY(raw.open(QIODevice::ReadOnly));
        const QByteArray text = raw.readAll();
        QVERIFY(text.contains("[Device]"));
        QVERIFY(text.contains("[ScanParams]"));
        QVERIFY(text.contains("[UISettings]"));
        QVERIFY2(text.contains(name.toUtf8()), text.constData());
    }

    // A value that does not convert is not replaced by the default.
    void nonNumericDpiReadsAsZero()
    {
        SettingsManager& s = SettingsManager::instance();
        s.setString(GROUP_SCAN_PARAMS, KEY_LAST_DPI, "high");
        QCOMPARE(s.getInt(GROUP_SCAN_PARAMS, KEY_LAST_DPI, 300), 0);
    }

    // Another writer's change is seen after sync.
    void syncRereadsChangesOfOthers()
    {
        SettingsManager& s = SettingsManager::instance();
        // Starts from 0 so a later 1 can only come from the other writer.
        s.setInt(GROUP_SCAN_PARAMS, KEY_LAST_FEED_MODE, 0);
        {
            QSettings other(s.fileName(), QSettings::IniFormat);
            other.setValue(GROUP_SCAN_PARAMS + "/" + KEY_LAST_FEED_MODE, 1);
        }
        s.sync();
        QCOMPARE(s.getInt(GROUP_SCAN_PARAMS, KEY_LAST_FEED_MODE, 0), 1);
    }
};

int main(int argc, char** argv)
{
    AppTestEnv env;
    QCoreApplication app(argc, argv);
    TestSettingsManager test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settingsmanager.moc"
