#pragma once
// The file steps of an outgoing message, before its recipient is checked: the file is
// named (an image's wrong suffix repaired from its content), its thumbnail is built, and
// the file is copied into the account's attachment store. A thumbnail that cannot be
// built never fails the message: it then goes on as a generic file (type 13) without one.
//
// Thread: the message thread, which also runs every callback (the image builder answers
// before it returns, the video builder later on the same thread); the builders are those
// installed in ThumbMaker. A video thumbnail that answers after its sign-in ended is
// dropped: it touches no record and calls nobody.
// Failures: only the copy fails, with ReasonAttachmentFile (logged).

#include "business/message/MessageEnums.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>

namespace velmora {

class Message;
class MessageCache;

class AttachmentPreparation {
public:
    using Done = std::function<void()>;
    using Failed = std::function<void(MessageReason reason)>;

    // account: the signed-in account of the message service, -1 while nobody is.
    AttachmentPreparation(MessageCache &cache, const std::atomic<int64_t> &account);

    // Runs the steps for a message whose content holds the source path in UTF-8. A
    // forwarded attachment needs none of them.
    void prepareFile(Message *msg, const Done &onSuccess, const Failed &onFailure);

    // The file name an image keeps: name unless the content's type does not know the
    // source's suffix, then the source's complete base name with the type's own suffix.
    static QString imageFileName(const QString &source, const QString &name);
    // Upload progress in percent; a total of 0 or less counts as 0 %.
    static int progressPercent(int64_t sent, int64_t total);

private:
    using ThumbDone = std::function<void(bool ok)>;

    void buildThumbnail(Message *msg, const QString &source, const ThumbDone &callback);
    void copyIntoCache(Message *msg, const QString &source, const Done &onSuccess, const Failed &onFailure);

    MessageCache &m_cache;
    const std::atomic<int64_t> &m_account;
};

} // namespace velmora
