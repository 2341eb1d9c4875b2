#pragma once
// Keeps the autostart entry in step with the "autorun" setting. On Linux the entry is
// "velmora.desktop" in the XDG autostart folder ($XDG_CONFIG_HOME/autostart), which
// desktop sessions read at login; it starts the program's executable.

#include <QByteArray>
#include <QString>

namespace velmora {

// The autostart folder, the entry's file name and its full path; computed once per run.
QString autostartFolder();
QString autostartFileName();
QString autostartFilePath();

// Creates the entry (an existing one is left untouched) or removes it. False, with a
// warning, when that fails; removing an entry that does not exist also counts as failure.
bool setAutostart(bool enable);

// setAutostart(AppSettings::instance()->autorun()).
bool applyAutostartSetting();

// Whether the entry exists.
bool isAutostartEnabled();

// The text of the entry that starts the given executable.
QByteArray autostartEntry(const QString &executable);

} // namespace velmora
