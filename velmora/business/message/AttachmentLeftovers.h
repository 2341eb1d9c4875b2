#pragma once
// The temporary files the message-crypto library writes beside an attachment while it
// encrypts or decrypts it ("<target>.mctmp-XXXXXX", renamed onto the target when done).
// A process killed meanwhile leaves them behind; the next sign-in of the account removes
// them. Only those names are touched, only regular files, and only in the attachment store
// and the attachment folders directly below it.
//
// Any thread; the caller makes sure no encryption of the account runs at the time.

#include <QString>

namespace velmora {

class AttachmentLeftovers {
public:
    // Removes the leftovers below attachmentDir; the number removed.
    static int remove(const QString &attachmentDir);
    // Whether fileName is one of the library's temporary names.
    static bool isLeftover(const QString &fileName);
};

} // namespace velmora
