/*
 * Turns the numeric codes of message types, message states and attachment states into the names
 * for the log, by indexing tables whose order follows the enum values.
 */
#include "business/message/MessageEnums.h"

namespace velmora {

namespace {

QString internalError()
{
    return QStringLiteral("<INTERNAL ERROR>");
}

// The name of a code from a table indexed by the code itself.
template <size_t N>
QString nameIn(const char *const (&names)[N], qint32 code)
{
    // The sign is tested before the cast, since a negative code would become a huge size_t. With
    // the four type names, code 3 gives "<BROADCAST>" and code 4 the error text.
    if (code < 0 || size_t(code) >= N)
        return internalError();
    return QString::fromLatin1(names[code]);
}

} // namespace

QString messageTypeName(qint32 type)
{
    static const char *const names[] = {"<INVALID>", "<P2P>", "<GROUP>", "<BROADCAST>"};
    // Its code, 100, lies far beyond the table, so it is matched before the lookup.
    if (type == MessageTypeNotification)
        return QStringLiteral("<NOTIFICATION>");
    return nameIn(names, type);
}

QString messageStateName(qint32 state)
{
    static const char *const names[] = {"<INVALID>", "<CREATED>", "<ENCRYPTING>", "<ENCRYPTED>", "<SENDING>",
                                        "<SENT>",    "<RECVD>",   "<DECRYPTING>", "<DECRYPTED>", "<FAILED>"};
    return nameIn(names, state);
}

QString attachmentStateName(qint32 state)
{
    static const char *const names[] = {"<INVALID>",     "<NONE>",        "<PENDING>",     "<CREATING>",
                                        "<CREATED>",     "<ENCRYPTING>",  "<ENCRYPTED>",   "<UPLOADING>",
                                        "<UPLOADED>",    "<DOWNLOADING>", "<DOWNLOADED>",  "<DECRYPTING>",
                                        "<DECRYPTED>",   "<FORWARDED>",   "<FAILED>"};
    return nameIn(names, state);
}

} // namespace velmora
