/*
 * Carries read positions both ways between this device and the phone. A local position passes from
 * onSendReadSync through the single pending entry to doFlushReadSync, which stores it unsynced and
 * emits it while the phone is online; onSyncPublished later marks the row. A phone position passes
 * from onPeerSync into the table and a batch that onPeerSyncTimeout announces. Both directions
 * compare against m_positions, which login must have loaded first.
 */
#include "business/message/MessageSync.h"

#include "app/AppSignals.h"
#include "business/message/Message.h"
#include "business/message/MessageDB.h"
#include "business/message/MessageSignals.h"
#include "business/proto/sync.pb.h"
#include "util/SingleShotTimer.h"
#include "util/base/SensitiveCategory.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QVector>

namespace velmora {

namespace {

// These numbers form the table's key and the payload's session_type, so changing one would orphan
// stored rows and break the agreement with the phone. None of them is 0, which leaves a key of 0
// free to mean no pending entry.
constexpr int32_t kSessionP2P = 2;
constexpr int32_t kSessionGroup = 1;
constexpr int32_t kSessionNotification = 10;

} // namespace

int32_t MessageSync::sessionTypeOf(MessageType type)
{
    switch (type) {
    case MessageTypeP2P:
        return kSessionP2P;
    case MessageTypeGroup:
        return kSessionGroup;
    case MessageTypeNotification:
        return kSessionNotification;
    default:
        return 0;
    }
}

// A session type without a mapping gives MessageTypeInvalid. onPeerSync stores such positions
// unchecked, so receivers of peerReadSyncReady can meet that value.
MessageType MessageSync::messageTypeOf(int32_t sessionType)
{
    switch (sessionType) {
    case kSessionP2P:
        return MessageTypeP2P;
    case kSessionGroup:
        return MessageTypeGroup;
    case kSessionNotification:
        return MessageTypeNotification;
    default:
        return MessageTypeInvalid;
    }
}

// The engine and app signals are connected for the object's whole life, so the slots check
// m_loggedIn where it matters. The timer's signal is connected only between login and logout.
MessageSync::MessageSync(MessageDB &db, QObject *parent)
    : QObject(parent)
    , m_db(db)
    , m_peerTimer(SingleShotTimer::create(QStringLiteral("peer read sync"), kPeerDelayMs, this))
{
    priv::MessageSignals *engine = priv::MessageSignals::instance();
    connect(engine, &priv::MessageSignals::sendReadSync, this, &MessageSync::onSendReadSync);
    connect(engine, &priv::MessageSignals::invokeFlushReadSync, this, &MessageSync::doFlushReadSync);
    AppSignals *app = AppSignals::instance();
    connect(app, &AppSignals::messageSync, this, &MessageSync::onPeerSync);
    connect(app, &AppSignals::peerOnlineStatus, this, &MessageSync::onPeerOnlineChanged);
}

void MessageSync::login()
{
    m_loggedIn = true;
    // Without this, a second login with no logout between would leave two connections and run
    // onPeerSyncTimeout twice per timeout.
    disconnect(m_timerConnection);
    m_timerConnection = connect(m_peerTimer, &SingleShotTimer::timeout, this, &MessageSync::onPeerSyncTimeout);
    m_positions.clear();
    for (const ReadPositionRow &row : m_db.messageSyncTable().selectAll())
        m_positions.insert({row.sessionType, row.sessionId}, row.readTs);
}

void MessageSync::logout()
{
    m_loggedIn = false;
    // After the next sign-in nothing is sent until the phone is reported online again; that report
    // also sends the stored unsynced rows.
    m_peerOnline = false;
    disconnect(m_timerConnection);
    m_positions.clear();
    m_peerPending.clear();
    m_peerTimer->stop();
    m_pending = Pending();
}

void MessageSync::quit()
{
    qDebug() << "Quit message sync";
    // Must come before logout, which clears m_loggedIn and the pending entry; the flush would then
    // write nothing.
    doFlushReadSync(false, 0);
    logout();
}

bool MessageSync::readOnOtherDevice(const Message &message) const
{
    if (message.direction == 0 || !message.unread)
        return false;
    // A message stamped exactly at the position counts as read: with position 5000, 5000 is read
    // and 5001 is not. A conversation without a position has 0, so messages with a later time stay
    // unread.
    return message.timestamp() <= positionOf({sessionTypeOf(message.type), message.dialogId});
}

void MessageSync::onSendReadSync(const MessageSigSlots::ReadSyncEntry &entry, bool pending)
{
    const Key key{sessionTypeOf(entry.type), entry.dialogId};
    // There is room for one pending entry, so one for another conversation is flushed before it
    // would be overwritten. This precedes the check below, so the earlier conversation is written
    // even when the new position is ignored.
    if (m_pending.key.first != 0 && m_pending.key != key)
        doFlushReadSync(false, 0);
    if (entry.readTimestamp <= positionOf(key)) {
        qCDebug(sensitiveCategory) << "Ignore send read sync:" << key.first << key.second << entry.readTimestamp;
        return;
    }
    m_pending = {key, entry.readTimestamp};
    if (!pending)
        doFlushReadSync(false, 0);
}

void MessageSync::doFlushReadSync(bool notify, quint64 flushId)
{
    qDebug() << "Prepare to flush read sync:" << notify;
    // The entry is taken out before any check, so each path below, the signed-out one included,
    // leaves nothing pending.
    const Pending entry = m_pending;
    m_pending = Pending();
    if (!m_loggedIn) {
        qDebug() << "Ignore flush read sync because of logout";
    } else if (entry.key.first != 0) {
        // onPeerSync may have moved the position on while the entry waited: a pending 500 is
        // dropped if the phone has meanwhile reported 700.
        if (positionOf(entry.key) > entry.readTs) {
            qCDebug(sensitiveCategory) << "Ignore flush read sync:" << entry.key.first << entry.key.second
                                       << entry.readTs;
        } else {
            qCDebug(sensitiveCategory) << "Flush read sync:" << entry.key.first << entry.key.second << entry.readTs;
            m_positions.insert(entry.key, entry.readTs);
            // Unsynced until the broker acknowledges this very payload.
            m_db.messageSyncTable().insertOrReplace(entry.key.first, entry.key.second, entry.readTs, false);
            // With the phone offline the row just stays unsynced, and onPeerOnlineChanged picks it
            // up. It is stored before sending because the acknowledgement is matched against the
            // stored row.
            if (m_peerOnline)
                notifyReadSyncReady(entry.key, entry.readTs);
        }
    }
    if (!notify)
        return;
    if (m_beforeWaitedFlush)
        m_beforeWaitedFlush();
    MessageSigSlots::instance()->notifyReadSyncWaiters(flushId);
}

// Builds a payload with a single detail and type 0, the one type onPeerSync accepts.
// onSyncPublished parses the same bytes again to find the row to mark.
void MessageSync::notifyReadSyncReady(const Key &key, int64_t readTs)
{
    qCDebug(sensitiveCategory) << "Notify read sync ready:" << key.first << key.second << readTs;
    proto::MessageSync sync;
    sync.set_type(0);
    proto::MessageSyncDetail *detail = sync.add_details();
    detail->set_read_ts(readTs);
    detail->set_session_id(key.second);
    detail->set_session_type(uint32_t(key.first));
    emit MessageSigSlots::instance()->readSyncReady(QByteArray::fromStdString(sync.SerializeAsString()));
}

void MessageSync::onPeerOnlineChanged(bool online)
{
    qDebug() << "Peer online changed:" << online;
    m_peerOnline = online;
    if (!online || !m_loggedIn)
        return;
    // Every online report sends what is not known to have arrived, marked only when the
    // broker acknowledges it.
    const std::vector<ReadPositionRow> unsynced = m_db.messageSyncTable().selectUnsynced();
    qDebug() << "Unsynced read sync:" << unsynced.size();
    for (const ReadPositionRow &row : unsynced)
        notifyReadSyncReady({row.sessionType, row.sessionId}, row.readTs);
}

void MessageSync::onSyncPublished(const QByteArray &message, bool delivered)
{
    if (!m_loggedIn)
        return;
    if (!delivered) {
        qDebug() << "Read sync not delivered; it stays unsynced";
        return;
    }
    proto::MessageSync sync;
    if (!sync.ParseFromArray(message.constData(), message.size()))
        return;
    // The read time in the payload decides. If 500 was sent and 700 has been stored since, the
    // acknowledgement of 500 matches no row and 700 stays unsynced.
    for (const proto::MessageSyncDetail &detail : sync.details())
        m_db.messageSyncTable().markSynced(int32_t(detail.session_type()), detail.session_id(), detail.read_ts());
}

void MessageSync::onPeerSync(const QByteArray &peerSyncData)
{
    if (!m_loggedIn) {
        qDebug() << "Ignore peer sync because of logout";
        return;
    }
    proto::MessageSync sync;
    if (!sync.ParseFromArray(peerSyncData.constData(), peerSyncData.size())) {
        qWarning() << "Fail to parse peer sync data";
        return;
    }
    if (sync.type() != 0) {
        qWarning() << "Unknown message sync type" << sync.type() << "is received";
        return;
    }
    // Groups the writes of one payload. If no transaction could be begun, the rows are still
    // written one by one and there is nothing to end.
    const bool transaction = m_db.beginTransaction();
    for (const proto::MessageSyncDetail &detail : sync.details()) {
        const Key key{int32_t(detail.session_type()), detail.session_id()};
        // m_positions is updated inside the loop, so of several details for one conversation a
        // later one counts only if it is newer: 300, 500, 400 ends at 500.
        if (detail.read_ts() <= positionOf(key)) {
            qCDebug(sensitiveCategory) << "Ignore peer read sync:" << key.first << key.second << detail.read_ts();
            continue;
        }
        m_positions.insert(key, detail.read_ts());
        m_peerPending.insert(key, detail.read_ts());
        // Stored as synced because the phone already knows its own position. This also replaces an
        // older unsynced row, which then no longer needs sending.
        m_db.messageSyncTable().insertOrReplace(key.first, key.second, detail.read_ts(), true);
    }
    if (transaction)
        m_db.endTransaction(true);
    if (!m_peerPending.isEmpty())
        m_peerTimer->start();
}

void MessageSync::onPeerSyncTimeout()
{
    QVector<MessageSigSlots::ReadSyncEntry> entries;
    for (auto it = m_peerPending.constBegin(); it != m_peerPending.constEnd(); ++it) {
        const Key &key = it.key();
        // A local flush may have passed the phone's position during the delay: a phone position of
        // 500 is not announced once 800 has been stored here.
        if (it.value() >= positionOf(key)) {
            entries.append({it.value(), key.second, messageTypeOf(key.first)});
            qCDebug(sensitiveCategory) << "Peer read sync:" << key.first << key.second << it.value();
        } else {
            qCDebug(sensitiveCategory) << "Ignore peer read sync" << key.first << key.second << it.value()
                                       << "before emit";
        }
    }
    m_peerPending.clear();
    if (!entries.isEmpty())
        emit MessageSigSlots::instance()->peerReadSyncReady(entries);
}

} // namespace velmora
