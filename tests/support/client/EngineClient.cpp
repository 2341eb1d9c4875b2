#include "EngineClient.h"

#include "NetworkTestBed.h"
#include "app/AppDirectories.h"
#include "app/ServiceWiring.h"
#include "app/VmSignal.h"
#include "business/group/ChatGroupService.h"
#include "network/HttpApiResult.h"
#include "business/message/Message.h"
#include "business/message/MessageCache.h"
#include "business/message/MessageComposer.h"
#include "business/message/MessageEnums.h"
#include "business/message/MessageService.h"
#include "business/message/MessageSigSlots.h"
#include "login/VmLogin.h"

#include <QFile>
#include <QJsonArray>
#include <QTextStream>

#include <optional>

namespace velmora::test {

namespace {

QJsonObject tagged(QJsonObject event, const QJsonValue &tag)
{
    if (!tag.isUndefined())
        event.insert("tag", tag);
    return event;
}

// The number as typed into the login window: the country code "+86" is the default.
QString typedNumber(const QString &mobile)
{
    return mobile.startsWith(QLatin1String("+86")) ? mobile.mid(3) : mobile;
}

// The engine's names without their angle brackets: "<SENT>" is "SENT".
QString bare(const QString &name)
{
    return name.size() > 2 ? name.mid(1, name.size() - 2) : name;
}

// Members as the group operations take them: decimal account ids.
QStringList memberIds(const QJsonObject &command)
{
    QStringList ids;
    for (const QJsonValue &member : command.value("members").toArray())
        ids << QString::number(qint64(member.toDouble()));
    return ids;
}

} // namespace

bool EngineClient::prepareProcess(const Peer::Server &server)
{
    const QString dir = appConfigDir();
    QFile file(dir + QStringLiteral("/serverinfo.ini"));
    if (dir.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    QTextStream out(&file);
    out << "[General]\naccount_url=" << server.baseUrl << "\nim_url=" << server.baseUrl
        << "\nwork_bench_url=" << server.baseUrl << "\nmqtt_url=" << server.mqttHost
        << "\nmqtt_port=" << server.mqttPort << "\nca_file=" << server.caPath << '\n';
    out.flush();
    presentConnectedNetwork();
    return out.status() == QTextStream::Ok;
}

EngineClient::EngineClient()
{
    ServiceWiring::Options options;
    options.screens = false;
    m_wiring = std::make_unique<ServiceWiring>(options);
    connect(VmSignal::instance(), &VmSignal::loginStateChange, this, &EngineClient::onLoginStateChange);
    connect(MessageSigSlots::instance(), &MessageSigSlots::messageReady, this, &EngineClient::reportMessages);
    connect(MessageSigSlots::instance(), &MessageSigSlots::messageUpdated, this, &EngineClient::reportMessages);
}

EngineClient::~EngineClient() = default;

bool EngineClient::isSignedIn() const
{
    return VmLogin::instance()->state() == VmLogin::LOGGED;
}

void EngineClient::handle(const QJsonObject &command)
{
    const QString cmd = command.value("cmd").toString();
    if (cmd == QLatin1String("signIn"))
        signIn(command);
    else if (cmd == QLatin1String("sendText"))
        sendText(command);
    else if (cmd == QLatin1String("signOut"))
        signOut(command);
    else if (cmd == QLatin1String("createGroup"))
        createGroup(command);
    else if (cmd == QLatin1String("addMembers") || cmd == QLatin1String("removeMembers"))
        changeMembers(command, cmd == QLatin1String("addMembers"));
    else
        fail(command, QStringLiteral("unknown command"));
}

void EngineClient::signIn(const QJsonObject &command)
{
    VmLogin *login = VmLogin::instance();
    if (login->state() != VmLogin::INITIAL && login->state() != VmLogin::FAILED) {
        fail(command, QStringLiteral("not signed out"));
        return;
    }
    m_signInTag = command.value("tag");
    login->setLoginMode(VmLogin::AcountLogin);
    login->setAccountPhoneNum(typedNumber(command.value("mobile").toString()));
    login->setAccountPassWord(command.value("password").toString());
    login->login();
}

void EngineClient::sendText(const QJsonObject &command)
{
    MessageService *messages = MessageService::instance();
    if (!isSignedIn()) {
        fail(command, QStringLiteral("not signed in"));
        return;
    }
    const bool group = command.contains("group");
    const qint64 target = qint64(command.value(group ? "group" : "to").toDouble());
    const QString text = command.value("text").toString();
    // The composer makes the record in this thread and hands it to the message thread;
    // its id comes with the message events.
    messages->composer().sendText(group ? MessageTypeGroup : MessageTypeP2P, target, text, 0, QString(), QString());
    emit event(tagged({{"event", "queued"}, {"text", text}}, command.value("tag")));
}

void EngineClient::signOut(const QJsonObject &command)
{
    if (!isSignedIn()) {
        fail(command, QStringLiteral("not signed in"));
        return;
    }
    m_signOutTag = command.value("tag");
    m_signingOut = true;
    VmLogin::instance()->logout();
}

void EngineClient::createGroup(const QJsonObject &command)
{
    if (!isSignedIn()) {
        fail(command, QStringLiteral("not signed in"));
        return;
    }
    // The service names the new group only through this signal, on its own thread.
    ChatGroupService *groups = ChatGroupService::instance();
    auto *once = new QObject(this);
    connect(groups, &ChatGroupService::createGroupJumped, once, [this, once, tag = command.value("tag")](int64_t group) {
        emit event(tagged({{"event", "groupCreated"}, {"group", double(group)}}, tag));
        once->deleteLater();
    });
    groups->createGroup(command.value("name").toString(), VmLogin::instance()->accountId(), memberIds(command), -1,
                        [] {}, [this, once, command](const HttpApiResult &) {
                            QMetaObject::invokeMethod(this, [this, once, command] {
                                fail(command, QStringLiteral("group not created"));
                                once->deleteLater();
                            });
                        });
}

void EngineClient::changeMembers(const QJsonObject &command, bool add)
{
    if (!isSignedIn()) {
        fail(command, QStringLiteral("not signed in"));
        return;
    }
    const qint64 group = qint64(command.value("group").toDouble());
    const QJsonObject done = tagged({{"event", add ? "membersAdded" : "membersRemoved"}, {"group", double(group)}},
                                    command.value("tag"));
    const auto succeeded = [this, done] { QMetaObject::invokeMethod(this, [this, done] { emit event(done); }); };
    const auto failed = [this, command] {
        QMetaObject::invokeMethod(this, [this, command] { fail(command, QStringLiteral("members not changed")); });
    };
    ChatGroupService *groups = ChatGroupService::instance();
    const qint64 me = VmLogin::instance()->accountId();
    if (add)
        groups->addGroupMembers(group, me, memberIds(command), succeeded, [failed](const HttpApiResult &) { failed(); });
    else
        groups->removeGroupMembers(group, me, memberIds(command), succeeded, failed);
}

void EngineClient::onLoginStateChange()
{
    VmLogin *login = VmLogin::instance();
    const int state = login->state();
    if (state == m_lastState)
        return;
    m_lastState = state;
    emit event({{"event", "loginState"}, {"state", QString::fromLatin1(VmLogin::stateName(state))}});
    if (state == VmLogin::LOGGED) {
        emit event(tagged({{"event", "signedIn"}, {"account", double(login->accountId())}}, m_signInTag));
    } else if (m_signingOut && state == VmLogin::INITIAL) {
        m_signingOut = false;
        emit event(tagged({{"event", "signedOut"}}, m_signOutTag));
    }
}

void EngineClient::reportMessages(const QVector<QString> &ids)
{
    for (const QString &id : ids) {
        const std::optional<Message> message = MessageService::instance()->cache().copy(id);
        if (!message)
            continue;
        QJsonObject event{{"event", "message"},
                          {"id", id},
                          {"direction", message->direction == 0 ? "out" : "in"},
                          {"type", bare(messageTypeName(message->type))},
                          {"dialog", double(message->dialogId)},
                          {"from", double(message->sourceId)},
                          {"state", bare(messageStateName(message->state))}};
        if (message->normalContentType == ContentText)
            event.insert("text", QString::fromUtf8(message->body.content));
        emit this->event(event);
    }
}

void EngineClient::fail(const QJsonObject &command, const QString &message)
{
    emit event(tagged({{"event", "error"}, {"cmd", command.value("cmd")}, {"message", message}}, command.value("tag")));
}

} // namespace velmora::test
