#pragma once

#include <QByteArray>
#include <cstdint>

// Recognises the native message by which the desktop asks a window to close
// (WM_CLOSE on Windows). Under X11 that is the window manager's WM_PROTOCOLS
// client message carrying WM_DELETE_WINDOW.
namespace WindowCloseMessage {

bool isCloseRequest(const QByteArray& eventType, const void* message);

// The two X11 atoms are looked up from the X server on first need when the
// program runs on xcb. Without an X server (offscreen) they stay unknown unless
// set here.
void setAtoms(uint32_t wmProtocols, uint32_t wmDeleteWindow);

} // namespace WindowCloseMessage
