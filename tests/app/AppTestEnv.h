// A private home for a test process: the settings store, the page folder and
// the Documents folder all derive from HOME and XDG_CONFIG_HOME, so each test
// executable gets its own and leaves nothing behind.
#pragma once

#include <QByteArray>
#include <QTcpServer>
#include <QTemporaryDir>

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
