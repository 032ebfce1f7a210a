#pragma once

// Registers the icons compiled into the application library (":/img/...").
// A static library's resources are registered only through a call the linker
// can see; the main window makes it, and so may anything that builds the
// form without the window. Repeated calls are harmless.
void initAppResources();
