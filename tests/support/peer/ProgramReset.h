#pragma once
// Returns a test process in which the program is a client of a server started per test
// (Peer::prepareProcess) to the state of a fresh process when each test ends. The program
// keeps its sign-in, its push client and its server settings process-wide and restarts
// after a sign-out or a change of server; a test process goes on with the next test, so:
//  - the account is signed out the way the program signs out (the MQTT logout, then
//    appLogout, on which the services drop the account's state and the databases close),
//    and the services registered with drainAtReset have handled that before the test's
//    files are removed; a message service among them also drops the records its cache
//    kept for that account's next sign-in;
//  - the MQTT thread is stopped and joined (its client goes with it), so that the next
//    prepareProcess starts it again and the new client is made for that test's server,
//    after it read the server settings that test wrote (ServerInfo::reload).
//  - the connections the HTTP layer keeps are closed: each would open again under the
//    trust of the server it was made for, and the next test's server, with a CA of its own,
//    may get the same port.
//
// Thread: the main thread, from CaseFolders at the end of each test, after the fixture.
// Nothing is reported: a service that does not answer leaves the next test to fail.

class QObject;

namespace velmora {
class MessageService;
}

namespace velmora::test {

class ProgramReset {
public:
    // Resets the process at the end of every test from now on; the first call counts.
    static void install();
    // A service whose thread must have handled the sign-out before a test's files go
    // (a service of the program, which lives until the process ends).
    static void drainAtReset(QObject *service);
    // What runs at the end of each test.
    static void reset();
    // Frees, on the message thread, every record the message cache keeps for a later
    // sign-in: those of the last signed-out account and those that still owe their rows a
    // write, of every account. A fresh process has none, and the next test's account of the
    // same id starts with new files. Does nothing while the service's thread is not running.
    static void forgetKeptMessages(MessageService *messages);
    // Stops and joins the MQTT thread, whose client goes with it, without waiting for the
    // message service to quit; its next start makes a client for the current settings.
    static void stopPushThread();
};

} // namespace velmora::test
