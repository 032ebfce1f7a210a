#include "app/MainWindow.h"
#include "app/SingleInstanceGuard.h"
#include "app/StartRefusal.h"
#include "platform/com/ComInit.h"
#include "platform/termination/TerminationRequests.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    SingleInstanceGuard guard(QCoreApplication::applicationFilePath());
    switch (guard.acquire()) {
    case SingleInstanceGuard::Acquired:
        break;
    case SingleInstanceGuard::AlreadyRunning:
        StartRefusal::tell(QObject::tr("重复运行提示"), QObject::tr("程序已经运行。"));
        return 1;
    case SingleInstanceGuard::CreateFailed:
        StartRefusal::tell(QObject::tr("错误"), QObject::tr("无法创建共享内存，程序无法启动。"));
        return 1;
    }

    // kill, Ctrl+C and the session's end run the same shutdown as the tray's
    // exit entry: the event loop ends with 0 and everything below unwinds.
    TerminationRequests termination;
    QObject::connect(&termination, &TerminationRequests::terminationRequested, &app,
                     &QCoreApplication::quit);

    ComInit::initialiseApartment();
    ComInit::initialiseSecurity();

    MainWindow window({1001, 2001, 3001, 4001, 5001});
    window.showMinimized();
    // Only the tray icon shows; without a tray the window stays (minimised),
    // or the user would have no way to reach the program.
    if (window.trayUsable())
        window.hide();

    return app.exec();
}
