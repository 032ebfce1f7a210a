#include "app/StartRefusal.h"

#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>

namespace StartRefusal {

bool windowsCanBeSeen(const QString& platformName, const QString& display, const QString& unseenDisplay)
{
    if (platformName == QLatin1String("offscreen") || platformName == QLatin1String("minimal"))
        return false;
    // The name must match the display in use: a program started elsewhere
    // with the variable inherited still shows its box.
    return unseenDisplay.isEmpty() || display != unseenDisplay;
}

void tell(const QString& title, const QString& text)
{
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    std::fflush(stderr);
    if (windowsCanBeSeen(QGuiApplication::platformName(), qEnvironmentVariable("DISPLAY"),
                         qEnvironmentVariable(kUnseenDisplayVariable)))
        QMessageBox::warning(nullptr, title, text, QMessageBox::Ok);
}

} // namespace StartRefusal
