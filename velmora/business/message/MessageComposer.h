#pragma once
// Makes the new messages of the rest of the program: outgoing texts and files, forwarded
// copies of existing messages, the body of a group operation's control message, and local
// tips that only this client shows (its own notices, the "you are friends now" notice and
// the notices after the user's own group operations).
//
// Threads: every operation runs on its caller's thread (the GUI thread or a service
// thread), but a tip asked for off the message thread is made there, in the order asked
// (after a sign-out or sign-in asked for before it). It only makes records in the cache and
// hands them to the message thread through MessageService's signals sendMessage,
// forwardMessage and saveMessage, where the sender and MessageService::onSaveMessage take
// over. A forward whose source is not found, or whose file is not whole yet (not at rest),
// is logged and makes nothing; a tip with an empty text is not saved.

#include "business/group/GroupControlMessages.h"
#include "business/message/Message.h"
#include "business/message/MessageEnums.h"
#include "business/message/NoticeTexts.h"
#include "business/proto/MessageSignal.pb.h"
#include "util/FileTypeInfo.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

namespace velmora {

class MessageCache;
class MessageService;

class MessageComposer {
public:
    MessageComposer(MessageService &service, const std::atomic<int64_t> &account, MessageCache &cache,
                    NoticeSources sources);

    // The content type of a file of this kind; a file of no known kind is a generic file.
    static NormalContentType fileContentType(FileKind kind);

    void sendText(MessageType type, int64_t target, const QString &text, MessagePermission permission,
                  const QString &originId, const QString &originName);
    // Classified by name; a name that says image or video must be one by content too.
    void sendFile(MessageType type, int64_t target, const QString &path, MessagePermission permission,
                  const QString &filename, const QString &originId, const QString &originName, bool removeOrigin);

    // Copies of the message messageId to the conversation target.
    void forwardAppShare(MessageType type, int64_t target, const QString &messageId);
    // The attachment is re-keyed, not uploaded again, unless it uses an older cipher. A file
    // not at rest is not forwarded.
    void forwardFile(MessageType type, int64_t target, const QString &messageId);
    void forwardHtmlUrl(MessageType type, int64_t target, const QString &messageId);
    // A location whose thumbnail cannot be copied goes out without one.
    void forwardLocation(MessageType type, int64_t target, const QString &messageId);

    // The plain envelope that carries a group operation to the server.
    QByteArray buildGroupControlMessage(int64_t groupId, const proto::GroupContext &context);
    // The body builder and the tips above as the chat-group service asks for them
    // (ChatGroupService::installControlMessages); the functions call this composer.
    GroupControlMessages groupControlMessages();

    // keep: the tip survives clearing the conversation.
    void saveLocalTip(MessageType type, int64_t dialogId, const QString &text, bool keep);
    void saveFriendTip(int64_t peer);
    void saveGroupTip(const proto::GroupContext &context, const QString &text);
    // Tips after the user's own group operations.
    void saveInviteTip(const proto::GroupContext &context, bool waitConfirm);
    void groupCreatedTip(const proto::GroupContext &context);
    void membersRemovedTip(const proto::GroupContext &context);
    void groupConfigurationTip(const proto::GroupContext &context, int64_t previousConfiguration);
    void groupRenamedTip(const proto::GroupContext &context);
    void groupOwnerChangedTip(const proto::GroupContext &context);

    const NoticeTexts &texts() const { return m_texts; }

private:
    // A new outgoing record for the conversation target, filled by fill.
    Message *outgoing(MessageType type, int64_t target, const std::function<void(Message &)> &fill);
    // An incoming tip in the conversation dialogId; nothing for an empty text.
    void saveTip(MessageType type, int64_t dialogId, const QString &text, NormalContentType contentType);
    // A copy of the source of a forward; none, logged with what, when it is gone.
    std::optional<Message> forwardSource(const QString &messageId, const char *what);
    void copyOrigin(Message &to, const Message &from);
    int64_t account() const { return m_account.load(); }

    MessageService &m_service;
    const std::atomic<int64_t> &m_account;
    MessageCache &m_cache;
    NoticeTexts m_texts;
};

} // namespace velmora
