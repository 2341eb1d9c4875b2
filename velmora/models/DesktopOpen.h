#pragma once
// Hands folders, files and web links to the desktop's default handlers. QDesktopServices
// belongs to the GUI thread and only starts the handler, so every opening runs there: a
// call from the GUI thread opens at once and reports the outcome; a call from another
// thread is queued to the GUI thread and reports true once it is queued (a failure is then
// only logged). Web links open only when they are http or https addresses with a host;
// anything else ("file:", "javascript:", "data:", ...) is refused with a warning.

#include <QUrl>

namespace velmora {

// Whether url is an http or https address with a host.
bool isWebUrl(const QUrl &url);

// Opens url with the desktop's default handler, whatever its scheme (local folders and
// files included). False when the handler could not be started (or no application runs).
bool openOnDesktop(const QUrl &url);

// openOnDesktop for web links only; false, without opening anything, for any other URL.
bool openWebLink(const QUrl &url);

} // namespace velmora
