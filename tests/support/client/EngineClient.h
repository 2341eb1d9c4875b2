#pragma once
// A headless velmora for end-to-end tests: the program's whole engine without its screens
// (ServiceWiring: the services on their threads, the application tick, VmLogin), driven by
// JSON-line commands and reporting the engine's signals as JSON events. It trusts the
// server's CA through serverinfo.ini's CA file, as the program does.
//
// Thread: the main thread, whose event loop must run. One per process, made after
// prepareProcess(), since the engine is process-wide. Failures never end it: each one is
// an "error" event.
//
// Commands ("cmd"; an optional "tag" is copied onto the answer):
//   signIn    mobile, password         the password road   -> signedIn {account}
//   sendText  to (account) | group, text                   -> queued {text}
//   signOut                                                -> signedOut
//   createGroup name, members [account...]                 -> groupCreated {group}
//   addMembers / removeMembers  group, members [account...] -> membersAdded / membersRemoved {group}
// Events of the engine:
//   loginState {state}                  each state VmLogin announces, by name
//   message {id, direction, type, dialog, from, state, text}
//                                       each record the message engine stores or changes
//   error {cmd, message}

#include "Peer.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <memory>

namespace velmora {
class ServiceWiring;
}

namespace velmora::test {

class EngineClient : public QObject {
    Q_OBJECT
public:
    // Writes serverinfo.ini for the server (its CA as the file of a private CA) and
    // presents a connected network; false when the file cannot be written.
    static bool prepareProcess(const Peer::Server &server);

    EngineClient();
    ~EngineClient() override;

    void handle(const QJsonObject &command);
    bool isSignedIn() const;

signals:
    void event(const QJsonObject &event);

private:
    void signIn(const QJsonObject &command);
    void sendText(const QJsonObject &command);
    void signOut(const QJsonObject &command);
    void createGroup(const QJsonObject &command);
    void changeMembers(const QJsonObject &command, bool add);
    void onLoginStateChange();
    void reportMessages(const QVector<QString> &ids);
    void fail(const QJsonObject &command, const QString &message);

    std::unique_ptr<ServiceWiring> m_wiring;
    int m_lastState = -1;
    QJsonValue m_signInTag;
    QJsonValue m_signOutTag;
    bool m_signingOut = false;
};

} // namespace velmora::test
