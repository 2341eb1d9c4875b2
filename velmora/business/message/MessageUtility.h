#pragma once
// Small questions about a message that the conversation and media screens ask. Plain
// functions, any thread, on a copy of the record.

#include <QString>

namespace velmora {

class Message;

class MessageUtility {
public:
    // The file name offered when the user saves a received image, video or file: for
    // pictures and videos a translated word, "_", the time in ms and the file's suffix;
    // for files their diskName (or fileId). Empty, with a warning, for other messages.
    static QString saveAsFileName(const Message &message);
};

} // namespace velmora
