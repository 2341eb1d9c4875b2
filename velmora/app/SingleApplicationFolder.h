#pragma once
// The folders of the single-instance decision: whether a folder is the user's alone, and
// the one folder where every start of a profile meets the others (its socket and the key
// files of its shared-memory block). Runs on the GUI thread, before logging.
//
// The meeting place follows from the profile and the user alone, never from TMPDIR,
// XDG_RUNTIME_DIR or the program's path: the first of /tmp/velmora-<uid>, velmora-<uid> in
// the folder the profile's stores live in, and velmora-<uid> in the user's data folder
// (shorter, for stores in a folder too deep for a socket address) that is a folder of the
// user's alone (made 0700 when missing, refused when it is a link, another user's, open to
// others, or too long for a socket address). Every start of the profile walks the same
// first two and so takes the same, as long as nobody but the user (or root) changes them.
// Failures are returned as the reason, naming the system's error where there is one.

#include <QString>
#include <QStringList>

namespace velmora {

class SingleApplicationFolder {
public:
    // Where a start meets the others, or why there is no such place.
    struct Place {
        QString folder;
        QString why;
        bool found() const { return !folder.isEmpty(); }
    };

    // The meeting place for a profile's stores' folder and the user's data folder, with room
    // left in a socket address for a file name of nameLength bytes.
    static Place meetingPlace(const QString &dataFolder, const QString &userDataFolder, int nameLength);
    // The candidates meetingPlace() walks, in its order (the user's data folder's left out
    // when empty or the same).
    static QStringList candidates(const QString &dataFolder, const QString &userDataFolder = QString());
    // The first of folders that is the user's alone (made when missing) and leaves room for
    // the name, or every folder's reason.
    static Place firstOwn(const QStringList &folders, int nameLength);

    // A descriptor of the folder at path when it is a folder (not a link to one) owned by
    // this process's user and closed to group and others, else -1 with why set. With
    // create a missing one is made 0700 first; with tighten, group and others' rights are
    // taken off one of the user's own (with an info line) instead of refusing it. The
    // caller closes the descriptor.
    static int openOwn(const QString &path, bool create, bool tighten, QString &why);
    // Whether openOwn() takes path (the descriptor closed again).
    static bool isOwn(const QString &path, bool create);
    // Makes the missing folders above path; the system's error when one cannot be made.
    static QString makeParents(const QString &path);
    // "velmora-<uid>" of this process's user.
    static QString uidFolderName();
    // The data folder with its links resolved, so that every way of naming it is one profile;
    // as written (cleaned) while it cannot be made.
    static QString canonicalDataFolder(const QString &dataFolder);
    // The system's error of errno, as the system words it ("Too many open files").
    static QString systemError();
};

} // namespace velmora
