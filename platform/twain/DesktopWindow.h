// Stand-in for the Windows desktop window handle that TWAIN takes as parent
// window. Linux has no such window; the manager only needs a fixed, non-null
// handle, so we hand out the address of one static object.
#pragma once

#include "platform/twain/TwainTypes.h"

inline TW_HANDLE GetDesktopWindow()
{
    static char desktopWindow = 0;
    return &desktopWindow;
}
