#pragma once
// Keeps what velmora stores to its owner: settings, databases, logs, attachments,
// screenshots and portraits are readable and writable by the person alone (folders 0700,
// files 0600). main sets the process's umask to 077 first thing, so whatever the program
// and its children create is made that way; tightenProfile() takes group and others'
// rights off what an earlier version, another program or a person's hand left open.
//
// Called on the GUI thread at start-up, before the services open any file. Failures (an
// entry that cannot be changed or read) are counted and logged; the walk goes on.

#include <QString>

namespace velmora {

struct TightenResult {
    int changed = 0; // entries whose group and others' rights were taken off
    int failed = 0;  // entries that could not be changed, or folders not read
};

// Takes group and others' rights off path and everything below it. Symbolic links are
// neither changed nor followed; a folder is tightened before it is read, so no other user
// can slip an entry into it during the walk.
TightenResult tightenTree(const QString &path);

// tightenTree over the configuration and data folders (the log folder among them) and the
// cache folder when there is one. A data root the person chose outside those folders is
// theirs: there only the folders the program keeps (portraits, screenshots and one per
// account, named by its number) are tightened, not the root nor anything else in it.
TightenResult tightenProfile();

} // namespace velmora
