/*
 * Starts openbox as a child process and talks to the same X server over an xcb connection of its
 * own. The constructor connects first, since it learns that openbox is ready by polling a property
 * of the root window through that connection. The queries then read window properties and geometry
 * straight from the X server, each waiting for its reply, while move() sends a request and does
 * not wait for its effect.
 */
#include "WindowManager.h"

#include "ParentBoundProcess.h"
#include "SignalWait.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace velmora::test {

namespace {

constexpr quint32 kWindowType = XCB_ATOM_WINDOW;

} // namespace

struct WindowManager::Connection {
    xcb_connection_t *xcb = nullptr;
    xcb_window_t root = 0;

    // xcb_connect returns an object even when connecting failed, and that one has to be released
    // with xcb_disconnect too.
    ~Connection()
    {
        if (xcb)
            xcb_disconnect(xcb);
    }

    xcb_atom_t atom(const char *name) const
    {
        // The 0 asks the server to create the atom if no one has used the name yet, so NONE comes
        // back just when the request itself fails.
        xcb_intern_atom_reply_t *reply =
            xcb_intern_atom_reply(xcb, xcb_intern_atom(xcb, 0, uint16_t(qstrlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }
};

WindowManager::WindowManager() : m_connection(std::make_unique<Connection>())
{
    int screenNumber = 0;
    m_connection->xcb = xcb_connect(nullptr, &screenNumber);
    if (!m_connection->xcb || xcb_connection_has_error(m_connection->xcb)) {
        m_error = QStringLiteral("no connection to the X server");
        return;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection->xcb));
    // The number comes from DISPLAY: ":5.1" gives 1, so one step leads from the first screen to
    // the second.
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    m_connection->root = screens.data->root;

    m_process = std::make_unique<ParentBoundProcess>();
    m_process->setProgram(QStringLiteral("openbox"));
    m_process->setArguments({QStringLiteral("--sm-disable")});
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->setStandardOutputFile(QProcess::nullDevice());
    m_process->start();
    if (!m_process->waitForStarted(kWaitBoundMs)) {
        m_error = QStringLiteral("openbox did not start: ") + m_process->errorString();
        return;
    }
    // The manager announces itself on the root window once it manages the screen.
    m_ok = waitUntil([this] {
        return !windowsProperty(m_connection->root, "_NET_SUPPORTING_WM_CHECK", kWindowType).isEmpty();
    });
    if (!m_ok)
        m_error = QStringLiteral("openbox did not take the screen");
}

WindowManager::~WindowManager()
{
    // openbox is ended here, before the members go, so the X connection is still open while it
    // shuts down.
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
}

QList<quint32> WindowManager::windowsProperty(quint64 window, const char *name, quint32 type)
{
    QList<quint32> values;
    const xcb_atom_t property = m_connection->atom(name);
    if (property == XCB_ATOM_NONE)
        return values;
    // Length is counted in 32-bit units: at most 4096 values are read from the start of the
    // property, and a longer list is cut there.
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        m_connection->xcb, xcb_get_property(m_connection->xcb, 0, xcb_window_t(window), property, type, 0, 4096),
        nullptr);
    // A property that is not set has format 0, so it ends as an empty list, as does a failed
    // request.
    if (reply && reply->format == 32) {
        const auto *data = static_cast<const quint32 *>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / 4;
        for (int i = 0; i < count; ++i)
            values << data[i];
    }
    std::free(reply);
    return values;
}

QList<quint64> WindowManager::stacking()
{
    QList<quint64> windows;
    for (const quint32 window : windowsProperty(m_connection->root, "_NET_CLIENT_LIST_STACKING", kWindowType))
        windows << window;
    return windows;
}

quint64 WindowManager::transientFor(quint64 window)
{
    const QList<quint32> owner = windowsProperty(window, "WM_TRANSIENT_FOR", kWindowType);
    return owner.isEmpty() ? 0 : owner.first();
}

QRect WindowManager::geometry(quint64 window)
{
    xcb_connection_t *xcb = m_connection->xcb;
    xcb_get_geometry_reply_t *size = xcb_get_geometry_reply(xcb, xcb_get_geometry(xcb, xcb_window_t(window)), nullptr);
    // The window's own corner (0, 0) is translated to the root. The x and y of the geometry reply
    // would not do: they are relative to the parent, which is a frame once the window manager has
    // wrapped the window.
    xcb_translate_coordinates_reply_t *place = xcb_translate_coordinates_reply(
        xcb, xcb_translate_coordinates(xcb, xcb_window_t(window), m_connection->root, 0, 0), nullptr);
    QRect rect;
    if (size && place)
        rect = QRect(place->dst_x, place->dst_y, size->width, size->height);
    std::free(size);
    std::free(place);
    return rect;
}

QRect WindowManager::screen()
{
    return geometry(m_connection->root);
}

bool WindowManager::move(quint64 window, const QPoint &to)
{
    // Negative places travel as 32-bit two's complement values.
    const uint32_t values[] = {uint32_t(to.x()), uint32_t(to.y())};
    xcb_configure_window(m_connection->xcb, xcb_window_t(window), XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    // True says that the request was sent, not that the window moved or even exists. Without the
    // flush it could stay in xcb's buffer.
    return xcb_flush(m_connection->xcb) > 0;
}

} // namespace velmora::test
