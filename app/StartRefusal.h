#pragma once

#include <QString>

// Tells the user why the program does not start. The text always goes to
// standard error; the warning box shows only where someone can see it: a box
// nobody sees waits for ever, and the start would never end.
namespace StartRefusal {

// A launcher that gives the program a display of its own that nobody looks
// at (the run script's virtual X server) names that display here.
constexpr char kUnseenDisplayVariable[] = "QV_UNSEEN_DISPLAY";

// Whether a window would reach a person: not on a platform without a screen,
// nor on the display that the launcher named as unseen.
bool windowsCanBeSeen(const QString& platformName, const QString& display, const QString& unseenDisplay);

// Says `text` on standard error and, where it can be seen, in a warning box
// titled `title` with the single button OK (returns once it is answered).
void tell(const QString& title, const QString& text);

} // namespace StartRefusal
