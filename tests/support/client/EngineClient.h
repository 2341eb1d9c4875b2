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
//   sendFile  to | group, path         as the file picker sends it -> queued {path}
//   read      dialog (account) | group as the user opening the conversation: the dialog's
//             count is cleared and the phone told, the newest messages are marked read and
//             the receipts they ask for are sent. It stays the open conversation until
//             another is read.                          -> read {dialog, unreads (stored)}
//   recall    id (of a message of this account)        -> recalling {id}
//   retry     id (of a failed message)  as the user's resend           -> retrying {id}
//   signOut                                                -> signedOut
//   createGroup name, members [account...]                 -> groupCreated {group}
//   addMembers / removeMembers  group, members [account...] -> membersAdded / membersRemoved {group}
//   quitGroup group                                        -> quitGroup {group}
//   group     group: what is stored of it   -> group {group, active, name, members [{id, name}]}
//             (current members in stored order, each with the name of its member card)
//   searchMembers group, keyword: the group settings' member search
//                                                          -> members {group, ids [account...]}
// Events of the engine:
//   loginState {state}                  each state VmLogin announces, by name; FAILED
//                                       also with the error text the user sees (error)
//   message {id, direction (as this account sees it), type, contentType, dialog, from,
//            state, time, unread, receiptAsked, needReceipt, recalled, text (texts);
//            notices (contentType 100) their text too;
//            files and thumbnails also filename, fileState, sha256, thumbState,
//            thumbSha256 (each digest once its file exists, else empty)}
//                                       each record the message engine stores or changes
//   dialog {type, id, unreads}          each conversation the dialog service adds or changes
//   prompt {title, text}                each notice the engine puts up for the user
//   error {cmd, message}

#include "Peer.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <memory>

namespace velmora {
class ServiceWiring;
struct Dialog;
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
    void sendFile(const QJsonObject &command);
    void read(const QJsonObject &command);
    void recall(const QJsonObject &command);
    void retry(const QJsonObject &command);
    void signOut(const QJsonObject &command);
    void createGroup(const QJsonObject &command);
    void changeMembers(const QJsonObject &command, bool add);
    void quitGroup(const QJsonObject &command);
    void reportGroup(const QJsonObject &command);
    void searchMembers(const QJsonObject &command);
    void onLoginStateChange();
    void reportMessages(const QVector<QString> &ids);
    void reportDialog(const Dialog &dialog);
    // The target of a send command ("to" or "group"); false (after an error event) when
    // nobody is signed in.
    bool sendTarget(const QJsonObject &command, bool *group, qint64 *target);
    // False, after an error event, while nobody is signed in.
    bool signedInFor(const QJsonObject &command);
    void fail(const QJsonObject &command, const QString &message);

    std::unique_ptr<ServiceWiring> m_wiring;
    int m_lastState = -1;
    QJsonValue m_signInTag;
    QJsonValue m_signOutTag;
    bool m_signingOut = false;
};

} // namespace velmora::test
