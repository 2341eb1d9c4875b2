/*
 * Owns the parts of the messaging engine and runs them on a thread of its own. Requests come in as
 * signals and are passed on that thread to the sender, the receiver or the cache. A sign-in goes
 * through login() and a silence timer to onSilenceTimeout(), which sets the engine going; logout()
 * takes it down again, with m_account at -1 as the mark of being signed out. Writes the store
 * refused are kept and tried again at growing intervals. The service also supplies the virtual
 * group for one-to-one encryption, from its table or from the server.
 */
#include "business/message/MessageService.h"

#include "app/AppSignals.h"
#include "app/SignInGeneration.h"
#include "app/UserDirectories.h"
#include "business/db/DatabaseService.h"
#include "business/message/AttachmentLeftovers.h"
#include "business/message/Message.h"
#include "business/message/MessageComposer.h"
#include "business/message/MessageNotifier.h"
#include "business/message/MessageReceiver.h"
#include "business/message/MessageSender.h"
#include "business/message/MessageSigSlots.h"
#include "business/message/MessageSignals.h"
#include "business/message/MessageSync.h"
#include "business/message/ReceiptSender.h"
#include "business/proto/ProtoMetaTypes.h"
#include "network/MqttClient.h"
#include "network/MqttThread.h"
#include "network/restapi/MessageApi.h"
#include "secure/SecureService.h"
#include "util/SingleShotTimer.h"
#include "util/base/SensitiveCategory.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLoggingCategory>
#include <QMetaType>

namespace velmora {

MessageService *MessageService::instance()
{
    return keptServiceInstance<MessageService>();
}

MessageService::MessageService()
{
    // It follows the sign-in directly; it must exist before the first one reaches this
    // service, or the tables would be made for nobody.
    DatabaseService::instance();
    registerMetaTypes();
    // The timers get the service as parent so that they move with it to the message thread; Qt
    // timers have to be started and stopped on the thread they live in.
    m_silenceTimer = SingleShotTimer::create(QStringLiteral("message silence"), kSilenceMs, this);
    m_writeRetryTimer = SingleShotTimer::create(QStringLiteral("message write retry"), kWriteRetryFirstMs, this);
    m_cache = std::make_unique<MessageCache>(m_db);
    // Failed writes come from any thread; the retry is the message thread's.
    m_cache->setOnUnwritten(
        [this] { QMetaObject::invokeMethod(this, &MessageService::scheduleWriteRetry, Qt::QueuedConnection); });
    // The cache and the notifier are made before the sender, receiver and receipt sender, which
    // take references to both.
    m_notifier = new MessageNotifier(m_account, this);
    // What is announced is stored as announced: page queries leave out undecrypted rows.
    m_notifier->setBeforeAnnounce([this] { m_cache->flushUpdates(); });
    m_sender = new MessageSender(*this, m_account, *m_cache, *m_notifier, this);
    m_receiver = new MessageReceiver(*this, m_account, *m_cache, *m_notifier, this);
    m_composer = std::make_unique<MessageComposer>(*this, m_account, *m_cache, NoticeSources::live());
    m_receipts = new ReceiptSender(m_account, *m_cache, *m_notifier, this);
    m_sync = new MessageSync(m_db, this);
    // The sign-out waits for this flush: rows still waiting are written before the
    // databases close.
    m_sync->setBeforeWaitedFlush([this] { m_cache->flushUpdates(); });

    m_thread.setObjectName(QStringLiteral("Message Service Thread"));
    m_thread.start(QThread::InheritPriority);
    // Takes along the child objects made above, the sender and receiver among them. Qt allows this
    // move only from the thread the object is in now, and only for an object without a parent.
    moveToThread(&m_thread);
    connectSignals();

    MessageSigSlots::instance()->setServiceQuitWait([this](int timeoutMs) { return waitQuit(timeoutMs); });

    // The client is made when the MQTT thread runs; a process whose MQTT thread has not
    // started (or never does) must not wait for it here.
    MqttThread *mqtt = MqttThread::instance();
    // Connected before client() is asked, so a client that becomes ready in between is not missed.
    // If both ways catch it, the unique connections in connectPullRelay() keep it from being
    // relayed twice. The direct connection makes the relay on the emitting thread, without waiting
    // for the message thread.
    connect(mqtt, &MqttThread::clientReady, this, &MessageService::connectPullRelay, Qt::DirectConnection);
    if (MqttClient *client = mqtt->client())
        connectPullRelay(client);
    else
        qDebug() << "MQTT client not ready yet";
}

MessageService::~MessageService()
{
    // Never reached in a normal run. The thread finishes the task it is running first.
    stop();
}

void MessageService::stop()
{
    // Has to be called from another thread: wait() blocks, without a time limit, until the message
    // thread has left its event loop.
    m_thread.quit();
    m_thread.wait();
}

void MessageService::registerMetaTypes()
{
    const auto log = [](const char *name, int id) {
        qDebug().noquote() << QStringLiteral("Meta type ID (%1):").arg(QLatin1String(name)) << id;
    };
    // Qt needs these registrations to copy the arguments into queued calls, so the constructor
    // makes them before it connects any signal.
    log("GroupContext", qRegisterMetaType<proto::GroupContext>("proto::GroupContext"));
    log("FriendContext", qRegisterMetaType<proto::FriendContext>("proto::FriendContext"));
    log("UpdateMessageContent", qRegisterMetaType<proto::UpdateMessageContent>("proto::UpdateMessageContent"));
    log("EnterpriseMessage", qRegisterMetaType<proto::EnterpriseMessage>("proto::EnterpriseMessage"));
    log("VirtualGroupReq", qRegisterMetaType<VirtualGroupReq>("VirtualGroupReq"));
    log("VirtualGroupResp", qRegisterMetaType<VirtualGroupResp>("VirtualGroupResp"));
    log("MessageType", qRegisterMetaType<MessageType>("MessageType"));
}

void MessageService::connectSignals()
{
    // The service's own signals lead back to its own slots: a caller emits on its thread and the
    // work crosses to the message thread.
    connect(this, &MessageService::sendMessage, this, &MessageService::onSendMessage);
    connect(this, &MessageService::forwardMessage, this, &MessageService::onForwardMessage);
    connect(this, &MessageService::saveMessage, this, &MessageService::onSaveMessage);
    connect(this, &MessageService::virtualGroupRequest, this, &MessageService::onVirtualGroupRequest);
    connect(this, &MessageService::virtualGroupResponse, this, &MessageService::onVirtualGroupResponse);

    priv::MessageSignals *engine = priv::MessageSignals::instance();
    connect(engine, &priv::MessageSignals::retryMessage, this, &MessageService::onRetryMessage);
    connect(engine, &priv::MessageSignals::activateMessages, this, &MessageService::onActivateMessages);
    connect(engine, &priv::MessageSignals::markMessagesAsRead, this, &MessageService::onMarkMessagesAsRead);
    connect(engine, &priv::MessageSignals::invokeSendReadSync, this, &MessageService::doSendReadSync);

    AppSignals *app = AppSignals::instance();
    connect(app, &AppSignals::accountLogin, this, &MessageService::login);
    DatabaseService::instance()->declareTableMaker(m_db.name());
    connect(app, &AppSignals::appLogin, this, &MessageService::startSilenceTimer);
    connect(app, &AppSignals::appLogout, this, &MessageService::logout);
    connect(m_silenceTimer, &SingleShotTimer::timeout, this, &MessageService::onSilenceTimeout);
    connect(m_writeRetryTimer, &SingleShotTimer::timeout, this, &MessageService::onWriteRetry);
    // aboutToQuit is emitted on the application's thread, so onQuit() is queued to the message
    // thread; whoever needs its end waits in waitQuit().
    if (QCoreApplication *application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &MessageService::onQuit);
}

void MessageService::connectPullRelay(MqttClient *client)
{
    // An arriving MQTT message only raises pullMessage, the same signal the removing operations
    // below raise; no content is passed on with it.
    connect(client, &MqttClient::messageReceived, priv::MessageSignals::instance(),
            &priv::MessageSignals::pullMessage, Qt::UniqueConnection);
    connect(client, &MqttClient::syncPublished, m_sync, &MessageSync::onSyncPublished, Qt::UniqueConnection);
}

// Sign-in.

void MessageService::login(int64_t account)
{
    // Set first because later steps depend on it: with -1, notices are dropped and
    // scheduleWriteRetry() does nothing. The Idle state at the end is what allows
    // onSilenceTimeout() to start the engine.
    m_account = account;
    m_db.createTables();
    // Nothing of this account is being encrypted yet: what a killed run left goes.
    AttachmentLeftovers::remove(attachmentDir(QString::number(account)));
    m_cache->restoreRetired(account);
    // What an earlier sign-in could not write goes first, before the resend reads the rows.
    if (!writeWaiting())
        scheduleWriteRetry();
    m_sync->login();
    m_sender->login();
    m_receiver->prepare();
    m_state = EngineState::Idle;
}

void MessageService::startSilenceTimer(int64_t)
{
    // The pointer is null once onQuit() has deleted the timer, so a sign-in that arrives after it
    // starts nothing.
    if (m_silenceTimer)
        m_silenceTimer->start();
}

void MessageService::onSilenceTimeout()
{
    // Only a signed-in engine that has not started yet goes on: a timeout after logout() finds
    // SignedOut, and one in a started engine finds Running.
    if (m_state.load() != EngineState::Idle)
        return;
    m_state = EngineState::Running;
    m_sender->start();
    m_receiver->start();
}

void MessageService::logout()
{
    if (m_silenceTimer)
        m_silenceTimer->stop();
    // What still waits is kept for the account's next sign-in.
    if (m_writeRetryTimer) {
        m_writeRetryTimer->stop();
        // Without this the next sign-in would begin with the long delay that the last one had
        // reached.
        m_writeRetryTimer->setInterval(kWriteRetryFirstMs);
    }
    // The parts are stopped while m_account still names the account being left. The sender sets
    // its records back before retire() puts the cache's state aside under that account, so setting
    // -1 any earlier would lose the link.
    m_sender->logout();
    m_receiver->stop();
    m_receipts->logout();
    m_sync->logout();
    m_cache->retire(m_account.load());
    m_account = -1;
    m_state = EngineState::SignedOut;
}

void MessageService::onQuit()
{
    // Deleted on the thread the timers live in. The null pointers tell later calls, such as
    // scheduleWriteRetry() or logout(), that there is no timer to touch.
    delete m_silenceTimer;
    m_silenceTimer = nullptr;
    delete m_writeRetryTimer;
    m_writeRetryTimer = nullptr;
    // A last try for the signed-in account. Its result is not used, because what remains unwritten
    // is reported right after.
    if (m_account.load() != -1)
        writeWaiting();
    m_cache->reportUnwritten();
    for (const auto &entry : m_unmarkedRead) {
        for (const QPair<int, int64_t> &dialog : entry.second)
            qWarning() << "Read mark never written to the store, conversation" << dialog.second << "of type"
                       << dialog.first;
    }
    m_sync->quit();
    m_notifier->stop();
    // Each successful waitQuit() takes one permit. Releasing 100 lets several callers through,
    // including those that start waiting only after this point.
    m_quitSemaphore.release(100);
    qDebug() << "Message service quit";
}

void MessageService::forgetUnwritten()
{
    // Gives up both kinds of owed writes, the cache's and the read marks; the marks go for every
    // account, not just the one signed in.
    m_cache->discardOwed();
    m_unmarkedRead.clear();
}

bool MessageService::waitQuit(int timeoutMs)
{
    qDebug() << "Wait message service to quit";
    // Returns false when the time runs out before onQuit() has released the semaphore. On the
    // message thread it would hold up the very slot it waits for.
    return m_quitSemaphore.tryAcquire(1, timeoutMs);
}

// Requests from the bus.

void MessageService::onRetryMessage(const QString &messageId)
{
    Message *message = m_cache->message(messageId);
    if (!message) {
        qDebug() << "No message to retry";
        qCDebug(sensitiveCategory) << "No message" << messageId << "to retry";
        return;
    }
    if (message->retrying) {
        qCDebug(sensitiveCategory) << "Message" << messageId << "is still retrying, ignore retry request";
        return;
    }
    // Direction 0 goes to the sender, which accepts FAILED messages only; any other value is
    // handled as a received message.
    if (message->direction == 0)
        m_sender->retry(message);
    else
        m_receiver->retryReceiving(message);
}

void MessageService::onActivateMessages(MessageType type, int64_t dialogId)
{
    m_cache->shrink(type, dialogId);
}

void MessageService::onMarkMessagesAsRead(MessageType type, int64_t dialogId)
{
    // Read marks wait under their account, so a refused one made while signed out would be filed
    // under -1, where no sign-in looks for it.
    if (m_account.load() == -1) {
        qCDebug(sensitiveCategory) << "Ignore mark messages as read for dialog" << dialogId;
        return;
    }
    // Marking changes decrypted rows only, and a later write-back would mark them unread again.
    m_cache->flushUpdates();
    if (!markAsRead(type, dialogId))
        scheduleWriteRetry();
}

bool MessageService::markAsRead(MessageType type, int64_t dialogId)
{
    if (m_db.messageTable().markAsRead(type, dialogId))
        return true;
    // The set holds a conversation once: marking dialog 42 twice while the store refuses leaves
    // one pair to write. It is tried again only while this account is signed in.
    m_unmarkedRead[m_account.load()].insert(qMakePair(int(type), dialogId));
    return false;
}

// Writes the store refused.

void MessageService::scheduleWriteRetry()
{
    // A running timer is left alone, so ten refused writes within one delay lead to a single retry
    // and do not push it back.
    if (m_account.load() == -1 || !m_writeRetryTimer || m_writeRetryTimer->isActive())
        return;
    m_writeRetryTimer->start();
}

void MessageService::onWriteRetry()
{
    if (m_account.load() == -1 || !m_writeRetryTimer)
        return;
    // Success resets the delay, failure doubles it up to kWriteRetryLastMs: from a first delay of
    // 1000 ms the next would be 2000, then 4000. If the failed flush also queued a
    // scheduleWriteRetry(), that call finds the timer active again and changes nothing.
    if (writeWaiting()) {
        m_writeRetryTimer->setInterval(kWriteRetryFirstMs);
        return;
    }
    // A store that stays full is not tried every second for hours.
    m_writeRetryTimer->setInterval(qMin(m_writeRetryTimer->interval() * 2, kWriteRetryLastMs));
    m_writeRetryTimer->start();
}

bool MessageService::writeWaiting()
{
    m_cache->flushUpdates();
    const int64_t account = m_account.load();
    const auto unmarked = m_unmarkedRead.find(account);
    if (unmarked != m_unmarkedRead.end()) {
        // Copied and erased before the loop because markAsRead() puts refused marks back into the
        // same map. With three marks waiting and one refused, the entry is made anew with that one
        // and the method returns false.
        const QSet<QPair<int, int64_t>> dialogs = unmarked->second;
        m_unmarkedRead.erase(unmarked);
        for (const QPair<int, int64_t> &dialog : dialogs)
            markAsRead(MessageType(dialog.first), dialog.second);
    }
    return m_cache->unwrittenCount() == 0 && m_unmarkedRead.count(account) == 0;
}

void MessageService::doSendReadSync(MessageType type, int64_t dialogId, bool pending)
{
    // The read position sent is the timestamp of the last received message, so a conversation
    // without one has nothing to report.
    const Message *last = m_cache->lastReceivedMessage(type, dialogId);
    if (!last) {
        qWarning() << "No recent message of dialog for read sync";
        qCDebug(sensitiveCategory) << "No recent message of dialog" << dialogId << "of type" << type << "for read sync";
        return;
    }
    const MessageSigSlots::ReadSyncEntry entry{last->timestamp(), dialogId, type};
    emit priv::MessageSignals::instance()->sendReadSync(entry, pending);
}

void MessageService::onSendMessage(Message *msg, const QString &attachment, bool removeOrigin)
{
    m_sender->send(msg, attachment, removeOrigin);
}

void MessageService::onForwardMessage(Message *msg)
{
    // The empty path makes send() clear the content of a message type that carries a path there;
    // other types keep their content.
    m_sender->send(msg, QString(), false);
}

void MessageService::onSaveMessage(Message *msg)
{
    const int64_t account = m_account.load();
    // This message is kept locally and never handed to the sender. MessageDecrypted lets page
    // queries include it and sets it apart from the CREATED messages that a sign-in sends again.
    m_cache->change(msg, [account](Message &m) {
        m.sourceId = account;
        m.realSourceId = account;
        m.cipherTextType = CipherTextPlain;
        m.cipherTextVersion = CipherNone;
        m.state = MessageDecrypted;
        m.unread = false;
        m.stampNow(&Message::recvTimestamp);
    });
    m_cache->store(msg->messageId);
    m_notifier->notifyReady(msg->messageId, true);
}

// Plain operations, on the caller's thread.

QString MessageService::lastMessageId(MessageType type, int64_t dialogId)
{
    const std::vector<QString> ids = m_cache->latestMessageIds(type, dialogId, 1);
    return ids.empty() ? QString() : ids.front();
}

std::vector<QString> MessageService::mediaMessages(int64_t dialogId, MessageType type)
{
    return m_cache->mediaMessageIds(type, dialogId);
}

std::vector<QString> MessageService::messagePage(MessageType type, int64_t dialogId, int count,
                                                 const QString &beforeId)
{
    // An empty beforeId asks for the newest messages; a caller then pages back by passing an id it
    // already has.
    if (beforeId.isEmpty())
        return m_cache->latestMessageIds(type, dialogId, count);
    return m_cache->messageIdsBefore(type, dialogId, count, beforeId);
}

void MessageService::removeMessage(const QString &messageId)
{
    // The removal comes before the signal, so whoever reacts to pullMessage finds the cache
    // already changed. The two clearing methods below keep the same order.
    m_cache->remove(messageId);
    emit priv::MessageSignals::instance()->pullMessage();
}

void MessageService::clearMessages(MessageType type, int64_t dialogId)
{
    m_cache->clearDialog(type, dialogId);
    emit priv::MessageSignals::instance()->pullMessage();
}

void MessageService::clearMessagesKeepLast(MessageType type, int64_t dialogId)
{
    m_cache->clearDialogKeepLast(type, dialogId);
    emit priv::MessageSignals::instance()->pullMessage();
}

void MessageService::saveLocalTip(MessageType type, int64_t dialogId, const QString &text, bool keep)
{
    m_composer->saveLocalTip(type, dialogId, text, keep);
}

void MessageService::saveFriendTip(int64_t peer)
{
    m_composer->saveFriendTip(peer);
}

// Virtual groups.

void MessageService::requestVirtualGroup(int64_t peerId, VirtualGroupCallback callback)
{
    // The callback runs on the message thread. If the caller is on that thread and the group is
    // already known, it runs before this method returns. If the sign-in ends while the server is
    // being asked, it is not called at all.
    emit virtualGroupRequest({peerId, std::move(callback)});
}

void MessageService::onVirtualGroupRequest(const VirtualGroupReq &request)
{
    if (m_account.load() == -1) {
        qDebug() << "No virtual group while signed out";
        request.callback(QString(), CipherNone);
        return;
    }
    CipherTextVersion version = CipherNone;
    // The server is asked only for a peer without a usable entry; the row stored from its answer
    // then serves later requests.
    const QString known = knownVirtualGroup(request.peerId, &version);
    if (!known.isEmpty()) {
        request.callback(known, version);
        return;
    }
    fetchVirtualGroup(request.peerId, request.callback);
}

QString MessageService::knownVirtualGroup(int64_t peerId, CipherTextVersion *version)
{
    const VirtualGroupEntry entry = m_db.virtualGroupTable().select(peerId);
    // An accountId of -1 or an empty group id counts as no entry. version is then left untouched,
    // so the caller's CipherNone stands.
    if (entry.accountId == -1 || entry.virtualGroupId.isEmpty())
        return QString();
    if (version)
        *version = CipherTextVersion(entry.cipherTextVersion);
    return entry.virtualGroupId;
}

void MessageService::fetchVirtualGroup(int64_t peerId, VirtualGroupCallback callback)
{
    // Taken before the request goes out, so that the answer is measured against the sign-in that
    // asked for it.
    const uint64_t generation = SignInGeneration::current();
    fetchP2pGroup(peerId, [this, peerId, callback, generation](bool ok, const proto::GKRes &reply) {
        // On the HTTP thread: the key goes into the library before the answer crosses to
        // the message thread, so it is there when the caller goes on.
        if (!SignInGeneration::isCurrent(generation)) {
            qDebug() << "Drop the virtual group answer of an earlier sign-in before its key is imported";
            return;
        }
        if (ok)
            SecureService::instance()->importPushGroupKey(QByteArray::fromStdString(reply.group_key()));
        emit virtualGroupResponse({ok, peerId, QString::fromStdString(reply.virtual_group_id()), CipherLibrary,
                                   callback, generation});
    });
}

void MessageService::onVirtualGroupResponse(const VirtualGroupResp &response)
{
    // Checked a second time because the sign-in can end while the answer waits in the message
    // thread's queue. Otherwise the group would be stored and the callback run under a later
    // sign-in.
    if (!SignInGeneration::isCurrent(response.signInGeneration)) {
        qDebug() << "Drop the virtual group answer of an earlier sign-in";
        return;
    }
    if (!response.ok) {
        // The empty id stands for failure: the sender's prepareCipher() ends its message with
        // ReasonCipher when it gets one.
        response.callback(QString(), CipherNone);
        return;
    }
    if (response.virtualGroupId.isEmpty()) {
        qWarning() << "get empty virtual groupId for peer";
        qCDebug(sensitiveCategory) << "get empty virtual groupId for " << response.peerId;
        response.callback(QString(), response.version);
        return;
    }
    // Only an answer with a group id gets this far, so a failed or empty one leaves no row and the
    // next request asks the server again.
    m_db.virtualGroupTable().store({response.peerId, response.virtualGroupId, response.version});
    response.callback(response.virtualGroupId, response.version);
}

} // namespace velmora
