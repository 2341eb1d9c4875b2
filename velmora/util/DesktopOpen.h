#pragma once
// Hands folders, files and web links to the desktop's default handlers: every part of the
// program that opens something outside itself goes through openOnDesktop, so a person is
// told when nothing opened it. QDesktopServices belongs to the GUI thread and only starts
// the handler, so every opening runs there: a call from the GUI thread opens at once and
// reports the outcome; a call from another thread is queued to the GUI thread and reports
// true once it is queued. Either way a handler that could not be started is announced by
// DesktopOpen::failed, in the GUI thread. Web links open only when they are http or https
// addresses with a host; anything else ("file:", "javascript:", "data:", ...) is refused
// with a warning and is no failure of the desktop.

#include <QObject>
#include <QUrl>

namespace velmora {

// The announcer of openings that failed. One for the process; its signal is emitted in the
// GUI thread only.
class DesktopOpen : public QObject {
    Q_OBJECT
public:
    static DesktopOpen *instance();

signals:
    // The desktop has no handler that could be started for url (none at all, or none for
    // its kind).
    void failed(const QUrl &url);

private:
    DesktopOpen() = default;
};

// Whether url is an http or https address with a host.
bool isWebUrl(const QUrl &url);

// Opens url with the desktop's default handler, whatever its scheme (local folders and
// files included). False when the handler could not be started (or no application runs).
bool openOnDesktop(const QUrl &url);

// openOnDesktop for web links only; false, without opening anything, for any other URL.
bool openWebLink(const QUrl &url);

} // namespace velmora
