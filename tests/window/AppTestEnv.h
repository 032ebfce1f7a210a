// A private home for a test process: the settings store, the page folder and
// the Documents folder all derive from HOME and XDG_CONFIG_HOME, so each test
// executable gets its own and leaves nothing behind.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

#include "app/SettingsManager.h"

class AppTestEnv
{
public:
    AppTestEnv()
    {
        qputenv("HOME", m_home.path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (m_home.path() + "/.config").toLocal8Bit());
        qunsetenv("XDG_DOCUMENTS_DIR");
        qunsetenv("QV_TWAIN_SCRIPT");
    }

    QString home() const { return m_home.path(); }

private:
    QTemporaryDir m_home;
};

// A port nobody listens on right now.
inline int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::Any, 0);
    return probe.serverPort();
}

// A setting as another process reads it from the file.
inline QVariant settingInFile(const QString& group, const QString& key)
{
    QSettings file(SettingsManager::instance().fileName(), QSettings::IniFormat);
    file.setIniCodec("UTF-8");
    return file.value(group + "/" + key);
}

// Runs the application's own event loop, as main does, with `trigger` called
// once it runs; returns the loop's result, or 7 when nothing ended it within
// five seconds.
inline int runApplicationLoop(QObject* context, const std::function<void()>& trigger)
{
    QTimer::singleShot(0, context, trigger);
    QTimer timeout;
    QObject::connect(&timeout, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    timeout.start(5000);
    return QCoreApplication::exec();
}
