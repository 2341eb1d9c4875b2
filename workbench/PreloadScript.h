#pragma once
// The script every page of every tab receives at document creation: Qt WebChannel's
// client (read at run time from Qt's own resource) followed by our bridge, which gives
// the page window.WebPage.requestToVM and calls window.responseFromVM with each answer.
//
// Thread: GUI thread. Failure: when a part cannot be read, logs and injects nothing.

class QWebEngineProfile;

namespace velmora {

// Inserts the script named "workbench" into the profile; false when nothing was injected.
bool injectPreloadScript(QWebEngineProfile *profile);

} // namespace velmora
