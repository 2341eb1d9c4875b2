#pragma once
// Files that hold a person's own data (decrypted pictures and attachments, screenshots,
// copies saved through the save dialog) are made readable and writable by their owner
// only (mode 0600), whatever the process's umask and whatever mode a copied file had. The
// mode is set when the file is created, so no other user can open it in between.
//
// Any thread; failures are reported by false, with errno as the system left it.

#include <QString>

#include <functional>

class QFile;
class QIODevice;

namespace velmora {

// Opens the file named by file for writing: created with mode 0600 when new, truncated and
// made 0600 when it exists. False, with the file closed, when it cannot be opened.
bool openOwnerOnly(QFile &file);

// Writes the file at path through write (an image's save, say), the file opened as
// openOwnerOnly does; the file is removed when write returns false.
bool writeOwnerOnly(const QString &path, const std::function<bool(QIODevice &)> &write);

// Copies source to target, created with mode 0600. As QFile::copy, it refuses a target
// that exists; a copy that fails part way is removed.
bool copyOwnerOnly(const QString &source, const QString &target);

} // namespace velmora
