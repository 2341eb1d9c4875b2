/*
 * Finds a window by its exact title and sends the window manager a request to activate it, over a
 * connection that lives for one call. The screen named by the display gives the root window, the
 * root gives the candidate windows, and the first candidate with the title gets the message. Each
 * step waits for the X server's reply, and a missing reply becomes an empty value rather than an
 * error.
 */
#include "business/workbench/WindowActivator.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace velmora {

namespace {

template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

// xcb allocates replies and errors with malloc and leaves them to the caller, so they are released
// with free; a null reply is fine here.
template <typename Reply>
ReplyPtr<Reply> owned(Reply *reply)
{
    return ReplyPtr<Reply>(reply, &std::free);
}

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    const auto reply = owned(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The windows listed in a WINDOW-array property of the root window.
std::vector<xcb_window_t> clientList(xcb_connection_t *connection, xcb_window_t root, xcb_atom_t property)
{
    // The length counts 4-byte units, so up to 65536 window ids are read.
    const auto reply = owned(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, property, XCB_ATOM_WINDOW, 0, 65536), nullptr));
    if (!reply || reply->format != 32)
        return {};
    const auto *windows = static_cast<const xcb_window_t *>(xcb_get_property_value(reply.get()));
    // The value length is in bytes: 12 bytes are 3 windows.
    return std::vector<xcb_window_t>(windows, windows + xcb_get_property_value_length(reply.get()) / 4);
}

std::vector<xcb_window_t> rootChildren(xcb_connection_t *connection, xcb_window_t root)
{
    const auto reply = owned(xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr));
    if (!reply)
        return {};
    const xcb_window_t *children = xcb_query_tree_children(reply.get());
    return std::vector<xcb_window_t>(children, children + xcb_query_tree_children_length(reply.get()));
}

QString windowName(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t name, xcb_atom_t utf8)
{
    // Reads at most 1024 units, or 4096 bytes; a longer title arrives cut and does not match.
    const auto reply = owned(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, name, utf8, 0, 1024), nullptr));
    if (!reply || reply->format != 8)
        return QString();
    return QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(reply.get())),
                             xcb_get_property_value_length(reply.get()));
}

xcb_screen_t *screenOf(xcb_connection_t *connection, int number)
{
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Counts number down while stepping: for screen 1 the first pass lowers it to 0 and the second
    // returns. A number past the last screen gives null.
    for (; it.rem; --number, xcb_screen_next(&it)) {
        if (number == 0)
            return it.data;
    }
    return nullptr;
}

WindowActivator::Outcome activateOn(xcb_connection_t *connection, xcb_window_t root, const QString &title)
{
    const xcb_atom_t name = atom(connection, "_NET_WM_NAME");
    const xcb_atom_t utf8 = atom(connection, "UTF8_STRING");
    const xcb_atom_t active = atom(connection, "_NET_ACTIVE_WINDOW");
    std::vector<xcb_window_t> candidates = clientList(connection, root, atom(connection, "_NET_CLIENT_LIST"));
    if (candidates.empty())
        candidates = rootChildren(connection, root);
    for (const xcb_window_t window : candidates) {
        if (windowName(connection, window, name, utf8) != title)
            continue;
        xcb_client_message_event_t event;
        // The whole event goes over the wire, so fields not set below must be zero.
        std::memset(&event, 0, sizeof event);
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = active;
        event.data.data32[0] = 2; // a user's action, which focus-stealing prevention lets through
        event.data.data32[1] = XCB_CURRENT_TIME;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        // The checked send waits for the server's verdict, so the message is delivered before
        // activate() disconnects. Activated means the server took the event, not that the window
        // manager obeyed.
        const auto error = owned(xcb_request_check(
            connection, xcb_send_event_checked(connection, 0, root, mask, reinterpret_cast<const char *>(&event))));
        return error ? WindowActivator::Failed : WindowActivator::Activated;
    }
    return WindowActivator::NotFound;
}

} // namespace

WindowActivator::Outcome WindowActivator::activate(const QString &title)
{
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display)
        return NoDisplay;
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(display, &screenNumber);
    Outcome outcome = NoDisplay;
    if (!xcb_connection_has_error(connection)) {
        if (xcb_screen_t *screen = screenOf(connection, screenNumber))
            outcome = activateOn(connection, screen->root, title);
    }
    // xcb_connect returns an object even on failure, and it has to be released as well.
    xcb_disconnect(connection);
    return outcome;
}

} // namespace velmora
