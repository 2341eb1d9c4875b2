#pragma once
// One conversation of the conversation list, as a plain value: the dialog service keeps
// one per conversation, stores it in DialogDB and hands copies to the models in its
// signals, queued and direct. Two dialogs are the same conversation when their type and
// id are equal (the dialog key); the other fields take no part in equality or hashing.

#include <QMetaType>
#include <QString>
#include <QtGlobal>

namespace velmora {

// The kinds of conversation. A one-to-one message whose dialog is the user's own account
// belongs to DialogTypeSelf, every other one to DialogTypeP2P.
enum DialogType : qint32 {
    DialogTypeNone = -1,          // no active dialog; a message type without a conversation
    DialogTypeSelf = 0,           // the user's own devices ("File Transferer")
    DialogTypeP2P = 1,
    DialogTypeGroup = 2,
    DialogTypeBroadcast = 3,
    DialogTypeNotification = 10,
};

struct Dialog {
    qint32 type = DialogTypeNone;
    // The peer account (1), the user's own account (0), the group (2), or the
    // conversation id of broadcast and notification messages (3, 10).
    qint64 id = -1;
    bool top = false;             // pinned
    bool silent = false;          // do-not-disturb
    qint32 unreads = 0;           // never negative
    qint64 touch_timestamp = 0;   // ms since the epoch: the dialog's place in time
    QString last_message_id;      // in memory only
    QString draft;
    QString first_unread_message; // global id; empty when none is known

    // Registers the type for queued signals under "Dialog" and "velmora::Dialog".
    static void registerMetaType();
};

inline bool operator==(const Dialog &a, const Dialog &b) { return a.type == b.type && a.id == b.id; }
inline bool operator!=(const Dialog &a, const Dialog &b) { return !(a == b); }

uint qHash(const Dialog &dialog, uint seed = 0);

} // namespace velmora

Q_DECLARE_METATYPE(velmora::Dialog)
