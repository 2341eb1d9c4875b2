/*
 * Translates JSON commands into calls on the engine's process-wide services, and the services'
 * signals and callbacks back into JSON events. handle() picks the method by "cmd"; apart from
 * signing in, each command first needs a logged-in account and otherwise answers with an error
 * event. Sending, recalling and retrying answer as soon as the request is handed over, and later
 * progress shows in the message events. Signing in and out keep their tag in a member until the
 * login state changes, while group changes answer from callbacks brought back to this object's
 * thread.
 */
#include "EngineClient.h"

#include "NetworkTestBed.h"
#include "app/AppSignals.h"
#include "app/ServiceWiring.h"
#include "app/VmSignal.h"
#include "business/dialog/DialogService.h"
#include "business/group/ChatGroupService.h"
#include "network/HttpApiResult.h"
#include "business/message/Message.h"
#include "business/message/MessageCache.h"
#include "business/message/MessageComposer.h"
#include "business/message/MessageEnums.h"
#include "business/message/MessageService.h"
#include "business/message/MessageSigSlots.h"
#include "login/VmLogin.h"
#include "models/GroupSearchingModel.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <optional>

namespace velmora::test {

namespace {

// The page the conversation's view loads first.
constexpr int kReadPage = 20;

// A command without "tag" yields an undefined value and the answer then has no "tag" key. A JSON
// null counts as a tag and is copied like any other value.
QJsonObject tagged(QJsonObject event, const QJsonValue &tag)
{
    if (!tag.isUndefined())
        event.insert("tag", tag);
    return event;
}

// The number as typed into the login window: the country code "+86" is the default.
QString typedNumber(const QString &mobile)
{
    // "+86123" becomes "123"; a number with another country code keeps its prefix.
    return mobile.startsWith(QLatin1String("+86")) ? mobile.mid(3) : mobile;
}

// The engine's names without their angle brackets: "<SENT>" is "SENT".
QString bare(const QString &name)
{
    // Cuts the first and last character without looking at them, so it suits only names in
    // brackets. Names of up to two characters come back unchanged.
    return name.size() > 2 ? name.mid(1, name.size() - 2) : name;
}

// The SHA-256 (hex) of the file at path; empty while there is no such file.
QString fileSha256(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The checks run left to right, so the hash reads only a file that did open. A read error also
    // gives the empty string, never the digest of a part.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

// The attachment's members of a message event.
void addAttachment(QJsonObject *event, const Message &message, int64_t account)
{
    // Both the file and the thumbnail keys are written even when the message has only one of the
    // two; the digest of the absent one is empty.
    const MessageAttachment &file = message.body.attachment;
    event->insert("filename", file.filename);
    event->insert("fileState", bare(attachmentStateName(file.state)));
    event->insert("sha256", message.hasFile() ? fileSha256(file.localFilePath(account)) : QString());
    event->insert("thumbState", bare(attachmentStateName(file.thumbState)));
    event->insert("thumbSha256", message.hasThumbnail() ? fileSha256(file.thumbPath(account)) : QString());
}

// Members as the group operations take them: decimal account ids.
QStringList memberIds(const QJsonObject &command)
{
    QStringList ids;
    // The cast to an integer matters: QString::number on the double 500000001 would print "5e+08",
    // not the id's digits. A missing "members" gives an empty list, and an entry that is not a
    // number becomes "0".
    for (const QJsonValue &member : command.value("members").toArray())
        ids << QString::number(qint64(member.toDouble()));
    return ids;
}

} // namespace

bool EngineClient::prepareProcess(const Peer::Server &server)
{
    presentConnectedNetwork();
    // The result tells only whether the server info was written; the network has been presented by
    // then in either case.
    return writeServerInfo(server.baseUrl, server.mqttHost, server.mqttPort, server.serviceAccountId, server.caPath);
}

EngineClient::EngineClient()
{
    ServiceWiring::Options options;
    options.screens = false;
    m_wiring = std::make_unique<ServiceWiring>(options);
    // With this object as the receiver, a signal emitted on a service's thread is queued, and its
    // handler runs on this object's thread. New and changed messages share one handler, as do new
    // and changed dialogs, so the events do not tell the two apart.
    connect(VmSignal::instance(), &VmSignal::loginStateChange, this, &EngineClient::onLoginStateChange);
    connect(MessageSigSlots::instance(), &MessageSigSlots::messageReady, this, &EngineClient::reportMessages);
    connect(MessageSigSlots::instance(), &MessageSigSlots::messageUpdated, this, &EngineClient::reportMessages);
    connect(DialogService::instance(), &DialogService::dialogAdded, this, &EngineClient::reportDialog);
    connect(DialogService::instance(), &DialogService::dialogUpdated, this, &EngineClient::reportDialog);
    connect(AppSignals::instance(), &AppSignals::prompt, this, [this](const QString &title, const QString &text) {
        emit event({{"event", "prompt"}, {"title", title}, {"text", text}});
    });
}

// Defined here because the header only forward-declares ServiceWiring, and the unique_ptr needs
// the complete type to delete it.
EngineClient::~EngineClient() = default;

bool EngineClient::isSignedIn() const
{
    // Asks VmLogin directly; m_lastState only follows once the state signal has been handled.
    return VmLogin::instance()->state() == VmLogin::LOGGED;
}

void EngineClient::handle(const QJsonObject &command)
{
    // A missing or non-string "cmd" reads as an empty string and ends in the "unknown command"
    // error.
    const QString cmd = command.value("cmd").toString();
    if (cmd == QLatin1String("signIn"))
        signIn(command);
    else if (cmd == QLatin1String("sendText"))
        sendText(command);
    else if (cmd == QLatin1String("sendFile"))
        sendFile(command);
    else if (cmd == QLatin1String("read"))
        read(command);
    else if (cmd == QLatin1String("retry"))
        retry(command);
    else if (cmd == QLatin1String("recall"))
        recall(command);
    else if (cmd == QLatin1String("signOut"))
        signOut(command);
    else if (cmd == QLatin1String("createGroup"))
        createGroup(command);
    else if (cmd == QLatin1String("addMembers") || cmd == QLatin1String("removeMembers"))
        changeMembers(command, cmd == QLatin1String("addMembers"));
    else if (cmd == QLatin1String("quitGroup"))
        quitGroup(command);
    else if (cmd == QLatin1String("group"))
        reportGroup(command);
    else if (cmd == QLatin1String("searchMembers"))
        searchMembers(command);
    else
        fail(command, QStringLiteral("unknown command"));
}

void EngineClient::signIn(const QJsonObject &command)
{
    VmLogin *login = VmLogin::instance();
    // Signing in starts only from the initial state or after a failure. A refused command returns
    // before the tag is stored, so the tag of a sign-in under way is kept.
    if (login->state() != VmLogin::INITIAL && login->state() != VmLogin::FAILED) {
        fail(command, QStringLiteral("not signed out"));
        return;
    }
    // Stored before login(), so that a state change arriving during that call already finds its
    // tag.
    m_signInTag = command.value("tag");
    login->setLoginMode(VmLogin::AcountLogin);
    login->setAccountPhoneNum(typedNumber(command.value("mobile").toString()));
    login->setAccountPassWord(command.value("password").toString());
    login->login();
}

// "group" wins when a command has both keys. {"to": 500000001} gives group false and target
// 500000001; with neither key the target is 0. The outputs are left untouched when the result is
// false.
bool EngineClient::sendTarget(const QJsonObject &command, bool *group, qint64 *target)
{
    if (!signedInFor(command))
        return false;
    *group = command.contains("group");
    *target = qint64(command.value(*group ? "group" : "to").toDouble());
    return true;
}

void EngineClient::sendText(const QJsonObject &command)
{
    bool group = false;
    qint64 target = 0;
    if (!sendTarget(command, &group, &target))
        return;
    const QString text = command.value("text").toString();
    // The composer makes the record in this thread and hands it to the message thread;
    // its id comes with the message events.
    MessageService::instance()->composer().sendText(group ? MessageTypeGroup : MessageTypeP2P, target, text, 0,
                                                    QString(), QString());
    // Confirms only the handover. The tag appears on this answer and not on the message events
    // that follow.
    emit event(tagged({{"event", "queued"}, {"text", text}}, command.value("tag")));
}

void EngineClient::sendFile(const QJsonObject &command)
{
    bool group = false;
    qint64 target = 0;
    if (!sendTarget(command, &group, &target))
        return;
    // The path is passed on unchecked, so "queued" says nothing about whether the file exists. The
    // name shown for it is the last component of the path.
    const QString path = command.value("path").toString();
    MessageService::instance()->composer().sendFile(group ? MessageTypeGroup : MessageTypeP2P, target, path, 0,
                                                    QFileInfo(path).fileName(), QString(), QString(), false);
    emit event(tagged({{"event", "queued"}, {"path", path}}, command.value("tag")));
}

void EngineClient::read(const QJsonObject &command)
{
    if (!signedInFor(command))
        return;
    const bool group = command.contains("group");
    const qint64 id = qint64(command.value(group ? "group" : "dialog").toDouble());
    const MessageType type = group ? MessageTypeGroup : MessageTypeP2P;
    DialogService *dialogs = DialogService::instance();
    Dialog dialog;
    // The dialog service derives the dialog's type from the message type and the id. The same
    // Dialog value then serves both to activate the conversation and to look up its stored count.
    dialog.type = dialogs->dialogTypeOfMessage(type, id);
    dialog.id = id;
    // What the screens do when the user opens the conversation: the service clears the
    // count and tells the phone; the conversation's view loads the newest page, marking
    // each message read and asking for the receipts owed; leaving the view marks the
    // conversation read in the store and flushes the read position.
    dialogs->activateDialog(dialog, false);
    MessageService *messages = MessageService::instance();
    for (const QString &messageId : messages->messagePage(type, id, kReadPage, QString())) {
        // Carries the flag out of the change callback, so the receipt is requested after change()
        // has returned and not from inside it. Starting at false means no receipt is sent if the
        // callback does not run.
        bool needReceipt = false;
        messages->cache().change(messageId, [&needReceipt](Message &message) {
            message.unread = false;
            needReceipt = message.needReceipt;
        });
        if (needReceipt)
            MessageSigSlots::instance()->sendReceipt(messageId);
    }
    MessageSigSlots::instance()->markMessagesAsRead(type, id);
    dialogs->flushReadSync();
    emit event(tagged({{"event", "read"}, {"dialog", double(id)}, {"unreads", dialogs->storedUnreads(dialog)}},
                      command.value("tag")));
}

void EngineClient::recall(const QJsonObject &command)
{
    if (!signedInFor(command))
        return;
    // The id goes on as given. The answer means the recall was requested; its effect shows as
    // "recalled" in a later message event.
    const QString id = command.value("id").toString();
    MessageSigSlots::instance()->sendRecall(id);
    emit event(tagged({{"event", "recalling"}, {"id", id}}, command.value("tag")));
}

void EngineClient::retry(const QJsonObject &command)
{
    if (!signedInFor(command))
        return;
    const QString id = command.value("id").toString();
    MessageSigSlots::instance()->retryMessage(id);
    emit event(tagged({{"event", "retrying"}, {"id", id}}, command.value("tag")));
}

void EngineClient::signOut(const QJsonObject &command)
{
    if (!signedInFor(command))
        return;
    m_signOutTag = command.value("tag");
    // Set before logout(), because onLoginStateChange() sends "signedOut" only while this flag is
    // set, and the initial state may be announced during the call.
    m_signingOut = true;
    VmLogin::instance()->logout();
}

void EngineClient::createGroup(const QJsonObject &command)
{
    if (!signedInFor(command))
        return;
    // The service names the new group only through this signal, on its own thread.
    ChatGroupService *groups = ChatGroupService::instance();
    // Context object for a single answer: the handler runs on its thread, which is this object's,
    // and deleting it drops the connection. As a child of the client it goes away with it if no
    // answer comes.
    auto *once = new QObject(this);
    // Connected before the request is made, so the signal cannot be missed. The deletion is
    // deferred because the handler is still running on behalf of this very object.
    connect(groups, &ChatGroupService::createGroupJumped, once, [this, once, tag = command.value("tag")](int64_t group) {
        emit event(tagged({{"event", "groupCreated"}, {"group", double(group)}}, tag));
        once->deleteLater();
    });
    // The success callback is empty since it is not told the group's id; the signal gives the
    // answer instead.
    groups->createGroup(command.value("name").toString(), VmLogin::instance()->accountId(), memberIds(command), -1,
                        [] {}, [this, once, command](const HttpApiResult &) {
                            // Moves the failure to this object's thread, where events are emitted.
                            // Deleting the context object here also keeps a group created later
                            // from being answered with this command's tag.
                            QMetaObject::invokeMethod(this, [this, once, command] {
                                fail(command, QStringLiteral("group not created"));
                                once->deleteLater();
                            });
                        });
}

void EngineClient::changeMembers(const QJsonObject &command, bool add)
{
    if (!signedInFor(command))
        return;
    const qint64 group = qint64(command.value("group").toDouble());
    // Built up front and captured by value, because the callbacks may run after the command
    // reference is gone.
    const QJsonObject done = tagged({{"event", add ? "membersAdded" : "membersRemoved"}, {"group", double(group)}},
                                    command.value("tag"));
    // The callbacks may come on another thread; invokeMethod then queues the event to this
    // object's thread, and runs it directly if already there.
    const auto succeeded = [this, done] { QMetaObject::invokeMethod(this, [this, done] { emit event(done); }); };
    const auto failed = [this, command] {
        QMetaObject::invokeMethod(this, [this, command] { fail(command, QStringLiteral("members not changed")); });
    };
    ChatGroupService *groups = ChatGroupService::instance();
    const qint64 me = VmLogin::instance()->accountId();
    // The failure callback for adding takes the HTTP result and the one for removing takes
    // nothing, hence the wrapper on one side only.
    if (add)
        groups->addGroupMembers(group, me, memberIds(command), succeeded, [failed](const HttpApiResult &) { failed(); });
    else
        groups->removeGroupMembers(group, me, memberIds(command), succeeded, failed);
}

void EngineClient::quitGroup(const QJsonObject &command)
{
    if (!signedInFor(command))
        return;
    const qint64 group = qint64(command.value("group").toDouble());
    const QJsonObject done = tagged({{"event", "quitGroup"}, {"group", double(group)}}, command.value("tag"));
    // Exactly one of the two callbacks' events is meant to answer the command, and both are
    // brought to this object's thread first.
    ChatGroupService::instance()->requestQuitGroup(
        group, VmLogin::instance()->accountId(),
        [this, done] { QMetaObject::invokeMethod(this, [this, done] { emit event(done); }); },
        [this, command] {
            QMetaObject::invokeMethod(this, [this, command] { fail(command, QStringLiteral("group not left")); });
        });
}

void EngineClient::reportGroup(const QJsonObject &command)
{
    if (!signedInFor(command))
        return;
    const qint64 group = qint64(command.value("group").toDouble());
    ChatGroupService *groups = ChatGroupService::instance();
    QJsonArray members;
    // Ids travel in JSON as doubles, which hold integers exactly up to 2^53.
    for (const VmGroupMemberInfo &member : groups->storedGroupMembers(group))
        members.append(QJsonObject{{"id", double(member.accountId)}, {"name", member.name}});
    emit event(tagged({{"event", "group"},
                       {"group", double(group)},
                       {"active", groups->isGroupActive(group)},
                       {"name", groups->groupName(group)},
                       {"members", members}},
                      command.value("tag")));
}

void EngineClient::searchMembers(const QJsonObject &command)
{
    if (!signedInFor(command))
        return;
    const qint64 group = qint64(command.value("group").toDouble());
    GroupSearchingModel search(ChatGroupService::instance());
    // The group is activated first, so that the keyword is applied to its members. The rows are
    // read straight after search() and listed in the model's order.
    search.activateGroup(group);
    search.search(command.value("keyword").toString());
    QJsonArray ids;
    for (int row = 0; row < search.rowCount(); ++row)
        ids.append(double(search.index(row).data(GroupSearchingModel::AccountIdRole).toLongLong()));
    emit event(tagged({{"event", "members"}, {"group", double(group)}, {"ids", ids}}, command.value("tag")));
}

void EngineClient::onLoginStateChange()
{
    VmLogin *login = VmLogin::instance();
    const int state = login->state();
    // A signal that brings no new state adds no event. m_lastState starts at -1, so the first
    // state announced gets through.
    if (state == m_lastState)
        return;
    m_lastState = state;
    QJsonObject change{{"event", "loginState"}, {"state", QString::fromLatin1(VmLogin::stateName(state))}};
    if (state == VmLogin::FAILED)
        change.insert("error", login->errorInfo());
    emit event(change);
    // The plain loginState event goes out before the answer to the command, so a listener sees
    // LOGGED first and then "signedIn".
    if (state == VmLogin::LOGGED) {
        emit event(tagged({{"event", "signedIn"}, {"account", double(login->accountId())}}, m_signInTag));
    } else if (m_signingOut && state == VmLogin::INITIAL) {
        // Cleared before the event is emitted, so a listener that reacts with a new command finds
        // no sign-out pending. Reaching the initial state without a signOut command reports only
        // loginState.
        m_signingOut = false;
        emit event(tagged({{"event", "signedOut"}}, m_signOutTag));
    }
}

void EngineClient::reportMessages(const QVector<QString> &ids)
{
    MessageService *messages = MessageService::instance();
    const int64_t account = messages->account();
    for (const QString &id : ids) {
        // Takes a copy of the record as it is now, which may be newer than at the time of the
        // signal. An id no longer in the cache is skipped without an event.
        const std::optional<Message> message = messages->cache().copy(id);
        if (!message)
            continue;
        QJsonObject event{{"event", "message"},
                          {"id", id},
                          {"direction", message->effectiveDirection(account) == 0 ? "out" : "in"},
                          {"type", bare(messageTypeName(message->type))},
                          {"contentType", message->normalContentType},
                          {"dialog", double(message->dialogId)},
                          {"from", double(message->sourceId)},
                          {"state", bare(messageStateName(message->state))},
                          {"time", double(message->timestamp())},
                          {"unread", message->unread},
                          {"receiptAsked", message->isReceipt},
                          {"needReceipt", message->needReceipt},
                          {"recalled", message->isRecall}};
        // Only texts and notices carry "text"; for other content types the key is absent.
        if (message->normalContentType == ContentText || message->normalContentType == ContentTip)
            event.insert("text", QString::fromUtf8(message->body.content));
        if (message->hasFile() || message->hasThumbnail())
            addAttachment(&event, *message, account);
        // The local variable hides the signal of the same name, so this-> is needed to reach it.
        emit this->event(event);
    }
}

void EngineClient::reportDialog(const Dialog &dialog)
{
    // The count is the one in the dialog the signal brought, whereas the answer to "read" asks the
    // service for the stored one.
    emit event({{"event", "dialog"}, {"type", dialog.type}, {"id", double(dialog.id)}, {"unreads", dialog.unreads}});
}

// Sends the error itself, so callers just return on false; a second event would answer the command
// twice.
bool EngineClient::signedInFor(const QJsonObject &command)
{
    if (isSignedIn())
        return true;
    fail(command, QStringLiteral("not signed in"));
    return false;
}

void EngineClient::fail(const QJsonObject &command, const QString &message)
{
    // "cmd" is echoed from the command; if it was missing there, the undefined value leaves the
    // key out of the event.
    emit event(tagged({{"event", "error"}, {"cmd", command.value("cmd")}, {"message", message}}, command.value("tag")));
}

} // namespace velmora::test
