#pragma once

// The main window as the pages and the user meet it: a real window on a free
// loopback port, a real WebSocket page, and a driver for the modal dialogs
// that its buttons and commands open.

#include "app/LogPaneFeed.h"
#include "app/MainWindow.h"
#include "tests/service/TestClient.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

// Settings, Documents and the page folder live under a private home, so the
// window's start-up clean-up never touches another test's page files.
#define QV_APP_TEST_MAIN(TestClass)                                                    \
    int main(int argc, char** argv)                                                    \
    {                                                                                  \
        QTemporaryDir home;                                                            \
        qputenv("HOME", home.path().toLocal8Bit());                                    \
        qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toLocal8Bit());          \
        QDir(home.path()).mkdir(QStringLiteral("Documents"));                          \
        qunsetenv("QV_TWAIN_SCRIPT");                                                  \
        qunsetenv("QV_TWAIN_LOG");                                                     \
        QApplication app(argc, argv);                                                  \
        QApplication::setQuitOnLastWindowClosed(false);                                \
        TestClass test;                                                                \
        return QTest::qExec(&test, argc, argv);                                        \
    }

inline QJsonObject parseJson(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

inline QString cmdType(const QJsonObject& message)
{
    return message.value(QStringLiteral("cmd_type")).toString();
}

inline QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The picture a base64 JPEG value carries (null for anything else).
inline QImage jpegImage(const QJsonValue& base64)
{
    const QByteArray bytes = QByteArray::fromBase64(base64.toString().toLatin1());
    if (!bytes.startsWith("\xff\xd8"))
        return QImage();
    return QImage::fromData(bytes, "JPEG");
}

// A page: a WebSocket client that sends commands and sorts what comes back.
class Page : public TestClient
{
public:
    // Sends `request` and returns every message that arrived from then on up
    // to the first one of `replyType`, which is the last element. Empty when
    // no such message came within the time limit.
    QList<QJsonObject> exchange(const QJsonObject& request, const QString& replyType, int timeoutMs = 30000)
    {
        const int start = received.size();
        socket.sendTextMessage(QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)));
        QList<QJsonObject> messages;
        const bool arrived = QTest::qWaitFor([&] {
            messages.clear();
            for (int i = start; i < received.size(); ++i) {
                messages << parseJson(received.at(i));
                if (cmdType(messages.last()) == replyType)
                    return true;
            }
            return false;
        }, timeoutMs);
        return arrived ? messages : QList<QJsonObject>();
    }

    // The reply alone, when only the reply matters.
    QJsonObject command(const QJsonObject& request, const QString& replyType)
    {
        const QList<QJsonObject> messages = exchange(request, replyType);
        return messages.isEmpty() ? QJsonObject() : messages.last();
    }

    // Waits until every event pushed so far has arrived: the server sends in
    // order, so they all come before the reply to a command sent now. Returns
    // the number of messages received up to and including that reply.
    int sync()
    {
        const QList<QJsonObject> messages = exchange(
            QJsonObject{{QStringLiteral("cmd_type"), QStringLiteral("getimagecount")}},
            QStringLiteral("getImageCount"));
        return messages.isEmpty() ? -1 : received.size();
    }

    // Messages received from index `from` on, parsed.
    QList<QJsonObject> since(int from) const
    {
        QList<QJsonObject> messages;
        for (int i = from; i < received.size(); ++i)
            messages << parseJson(received.at(i));
        return messages;
    }
};

// Acts on the modal dialogs as they open, one action per dialog in order, and
// closes any dialog left open when it goes, so a failing test never hangs.
class ModalDriver : public QObject
{
public:
    using Action = std::function<void(QWidget*)>;

    ModalDriver()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
        m_timer.start(20);
    }
    ~ModalDriver() override
    {
        m_timer.stop();
        closeAllModals();
    }

    void expect(const Action& action) { m_actions.append(action); }
    // Titles of the dialogs seen, in order; a message box adds its text.
    QStringList seen;
    bool done() const { return m_actions.isEmpty(); }

    static void closeAllModals()
    {
        for (int i = 0; i < 10; ++i) {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->done(QDialog::Rejected);
            else
                modal->close();
            QCoreApplication::processEvents();
        }
    }

private:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == m_current)
            return;
        m_current = modal;
        QString entry = modal->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            entry += QLatin1Char('|') + box->text();
        seen << entry;
        if (m_actions.isEmpty()) {
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->done(QDialog::Rejected);
            else
                modal->close();
            return;
        }
        const Action action = m_actions.takeFirst();
        // Out of the timer's slot: the action may start a nested event loop.
        QTimer::singleShot(0, modal, [action, modal] { action(modal); });
    }

    QTimer m_timer;
    QList<Action> m_actions;
    QPointer<QWidget> m_current;
};

// Accepts a file dialog with `text` typed into its name field (several files:
// "\"a\" \"b\""); accept is protected in QFileDialog.
inline ModalDriver::Action typeFileName(const QString& text)
{
    return [text](QWidget* dialog) {
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (edit)
            edit->setText(text);
        static_cast<QDialog*>(dialog)->accept();
    };
}

inline ModalDriver::Action rejectDialog()
{
    return [](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); };
}

inline ModalDriver::Action pressButton(QMessageBox::StandardButton which)
{
    return [which](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        if (box && box->button(which))
            box->button(which)->click();
        else
            static_cast<QDialog*>(dialog)->reject();
    };
}

// One running window with one connected page; folders of its own for files.
class WindowFixture
{
public:
    bool start()
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            const quint16 port = freePort();
            window.reset(new MainWindow({port}));
            page.reset(new Page);
            if (page->open(port))
                return true;
        }
        return false;
    }

    template <typename T>
    T* child(const QString& name) const
    {
        return window->findChild<T*>(name);
    }

    // The log pane once the lines that wait for the next update are shown.
    QTextEdit* shownLog() const
    {
        window->findChild<LogPaneFeed*>()->flush();
        return child<QTextEdit>(QStringLiteral("logs"));
    }
    QString logText() const { return shownLog()->toPlainText(); }

    std::unique_ptr<MainWindow> window;
    std::unique_ptr<Page> page;
    QTemporaryDir files;
};
