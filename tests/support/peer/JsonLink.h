#pragma once
// What a test holds of a party it drives with JSON objects: a peer in this process
// (LocalPeer) or a child process speaking JSON lines (ChildLink: vm_peer, vm_fake_service).
// Commands go out with command(); every event that comes back is kept, in order, and the
// waits spin the event loop of the calling thread (the test's) until a matching event
// arrives or time runs out. Not thread-safe: one thread, the test's.

#include "SignalWait.h"

#include <QJsonObject>
#include <QList>
#include <QString>

namespace velmora::test {

struct FakeAccount;

class JsonLink {
public:
    virtual ~JsonLink() = default;

    virtual void command(const QJsonObject &command) = 0;

    // Every event so far.
    QList<QJsonObject> events();
    // The first event named name (its "event" member) that holds every member of matching
    // with the same value, among those after the first from events (mark() taken before
    // the action); an empty object after timeoutMs without one.
    QJsonObject waitFor(const QString &name, const QJsonObject &matching = {}, int timeoutMs = kWaitBoundMs, int from = 0);
    // How many events have come so far.
    int mark() { return int(events().size()); }
    // How many events so far match.
    int count(const QString &name, const QJsonObject &matching = {});
    // Sends command with a fresh tag and waits for the event named expected, or an error,
    // that carries the tag; empty after timeoutMs.
    QJsonObject call(QJsonObject command, const QString &expected, int timeoutMs = kWaitBoundMs);

    // Signs in a peer as the account on "pc" or "phone"; the signedIn event, or the error.
    QJsonObject signIn(const FakeAccount &account, const QString &device = QStringLiteral("pc"));
    // The same on "pc", leaving the mailbox to the message service of the process.
    QJsonObject signInForMessageService(const FakeAccount &account);

protected:
    void add(const QJsonObject &event) { m_events.append(event); }
    // Takes in what arrived since the last call.
    virtual void poll() {}

private:
    static bool matches(const QJsonObject &event, const QString &name, const QJsonObject &matching);

    QList<QJsonObject> m_events;
    int m_nextTag = 1;
};

} // namespace velmora::test
