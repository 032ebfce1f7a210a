/*
 * Detects the X11 window manager's request to close a window among native xcb events.
 * isCloseRequest rejects anything that is not a client message, then compares it with the
 * WM_PROTOCOLS and WM_DELETE_WINDOW atoms. Those atoms are cached in one function-local static:
 * they are either looked up once over a short-lived connection or preset by setAtoms. When the
 * platform is not xcb, or the lookup fails, both atoms stay NONE and every event is refused.
 */
#include "scanner/WindowCloseMessage.h"

#include <QGuiApplication>
#include <xcb/xcb.h>

namespace {

struct Atoms
{
    bool known = false;
    xcb_atom_t protocols = XCB_ATOM_NONE;
    xcb_atom_t deleteWindow = XCB_ATOM_NONE;
};

Atoms& atoms()
{
    static Atoms a;
    return a;
}

xcb_atom_t internAtom(xcb_connection_t* c, const char* name)
{
    // With only_if_exists set to 1 the server does not create a missing atom and answers NONE
    // instead.
    xcb_intern_atom_cookie_t cookie = xcb_intern_atom(c, 1, static_cast<uint16_t>(qstrlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    // A null reply (an error) also gives NONE, and free accepts null.
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return atom;
}

// Atoms are server-wide, so a short connection of our own gives the same
// numbers as Qt's and needs no private Qt header.
void lookUpAtoms()
{
    Atoms& a = atoms();
    // Marked known before the checks, so a non-xcb or failed lookup is not retried on every event.
    a.known = true;
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (!xcb_connection_has_error(c)) {
        a.protocols = internAtom(c, "WM_PROTOCOLS");
        a.deleteWindow = internAtom(c, "WM_DELETE_WINDOW");
    }
    xcb_disconnect(c);
}

} // namespace

namespace WindowCloseMessage {

bool isCloseRequest(const QByteArray& eventType, const void* message)
{
    if (!message || eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // Masking 0x80 drops the flag for events delivered through SendEvent, which is how the close
    // request arrives.
    if ((event->response_type & ~0x80) != XCB_CLIENT_MESSAGE)
        return false;
    if (!atoms().known)
        lookUpAtoms();
    const Atoms& a = atoms();
    if (a.protocols == XCB_ATOM_NONE || a.deleteWindow == XCB_ATOM_NONE)
        return false;
    const auto* client = static_cast<const xcb_client_message_event_t*>(message);
    // Format 32 means the payload is read as 32-bit words, and the first word names the protocol.
    return client->format == 32 && client->type == a.protocols && client->data.data32[0] == a.deleteWindow;
}

void setAtoms(uint32_t wmProtocols, uint32_t wmDeleteWindow)
{
    Atoms& a = atoms();
    // Setting known stops lookUpAtoms from ever overwriting these values.
    a.known = true;
    a.protocols = wmProtocols;
    a.deleteWindow = wmDeleteWindow;
}

} // namespace WindowCloseMessage
