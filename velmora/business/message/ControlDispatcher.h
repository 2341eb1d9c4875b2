#pragma once
// Reads the control messages of the account's queue once they are decrypted: group,
// friend, number-update, address-book, app-notification, broadcast and recall controls.
// A control may become a visible notice (the message turns into content type 100, 101 or
// 103 with its text) and is handed on the public bus (MessageSigSlots) to the service that
// owns its data. The receiver calls dispatch() for every control message.
//
// Checked senders. What the server relays is only trusted as far as these assumptions go:
//  - The server stamps every envelope's real source (field 6) with the account that sent
//    it; a client cannot choose it.
//  - The server's own account is named by "service_account_id" in serverinfo.ini
//    (ServerInfo::serviceAccountId). Controls it sends are applied as they come.
//  - A client can nevertheless file any control content in another account's queue.
// Hence, with the service account known:
//  - A group control applies when it comes from the service account, or from its operator
//    (field 5) when the stored group lets that operator do it: removing members,
//    destroying, owner and configuration changes, renaming under "owner only renames" and
//    adding members in the invite modes 0 and 1 only by the stored owner; quitting only by
//    the member who quits; remark names (update 5) by the stored owner for any member, by
//    another active member only for the member's own card (the other cards are dropped
//    and logged, a control left with none is refused); anything else by an active
//    member. For a group that is not
//    stored, only a create or an invitation (types 1, 2 and 6) that lists this account.
//  - Friend, number-update, address-book, app-notification, system-broadcast and version
//    controls apply only from the service account.
// Without it (a real server's own account is not known here) the server's controls cannot be
// told from others': a group control whose real source is an active member of the stored
// group is still held to the group rules above, any other control applies as it comes. A
// recall is always checked: it applies only to a message whose real source is the
// recall's own real source. A refused control shows nothing, is handed to nobody and is
// logged as a warning; the receiver stores it as read.
//
// Threads: lives in the receiver on "Message Service Thread" and is called there; the bus
// signals are emitted there. The remembered group configurations are emptied by reset()
// at every sign-in.

#include "business/message/NoticeTexts.h"

#include <QHash>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

namespace velmora {

namespace proto {
class MessageContent;
} // namespace proto

class Message;
class MessageCache;
class MessageNotifier;

class ControlDispatcher {
public:
    // Recalls the received message with this global id.
    using Recall = std::function<void(const QString &messageId)>;
    // The server's own account, -1 when unknown.
    using ServiceAccount = std::function<int64_t()>;

    ControlDispatcher(const std::atomic<int64_t> &account, MessageCache &cache, MessageNotifier &notifier,
                      Recall recall, NoticeSources sources, ServiceAccount serviceAccount);

    // Forgets the group configurations seen so far.
    void reset() { m_groupConfigs.clear(); }
    // Handles one decrypted control message; true when it became a visible notice.
    bool dispatch(Message *message, const proto::MessageContent &content);

    const NoticeTexts &texts() const { return m_texts; }

private:
    // Whether the control's sender is held to the checks above: with the service account
    // known every other sender; without it a group control's sender who is an active
    // member of the stored group.
    bool senderChecked(const Message &message, const proto::MessageContent &content) const;
    // Whether a checked sender may send this control.
    bool accepted(const Message &message, const proto::MessageContent &content) const;
    bool groupControlAccepted(const proto::GroupContext &ctx, int64_t realSource) const;
    // The remark-name control of a checked member who is not the stored owner, with the
    // cards of other members dropped (and logged); none when the control is not such or
    // drops none.
    std::optional<proto::MessageContent> ownCardOnly(const Message &message,
                                                     const proto::MessageContent &content) const;
    void recall(const Message &control, const proto::AckMessageContent &ack);
    // The notice text of a group control; false when it makes none.
    bool groupNotice(const proto::GroupContext &ctx, QString *text);
    bool systemBroadcast(Message *message);
    bool appNotification(Message *message);
    void emitControl(const Message &message, const proto::MessageContent &content, bool ok);
    void showNotice(Message *message, const QString &text, int type, int contentType, bool unread);
    int64_t own() const { return m_account.load(); }

    const std::atomic<int64_t> &m_account;
    MessageCache &m_cache;
    MessageNotifier &m_notifier;
    Recall m_recall;
    NoticeTexts m_texts;
    ServiceAccount m_serviceAccount;
    QHash<int64_t, uint64_t> m_groupConfigs;
};

} // namespace velmora
