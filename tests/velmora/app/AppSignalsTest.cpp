/*
 * Checks the signals of the two application-wide buses and the sign-in generation that moves with
 * them. The declared signals are read from the meta-objects without emitting anything; the other
 * tests emit on the shared AppSignals instance and observe through a spy or through receivers,
 * some of which live on a second thread. The generation is counted per process, so its test works
 * from the value it finds and not from a fixed number.
 */
#include "app/AppSignals.h"
#include "app/SignInGeneration.h"
#include "app/VmSignal.h"

#include "SignalWait.h"

#include <QMetaMethod>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

using namespace velmora;

namespace {

// Starting at methodOffset() leaves out the signals inherited from QObject, such as destroyed().
// The meta-object keeps declaration order, so comparing the lists checks the order as well as the
// names.
QStringList signalSignatures(const QMetaObject &meta)
{
    QStringList signatures;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        if (method.methodType() == QMetaMethod::Signal)
            signatures << QString::fromLatin1(method.methodSignature());
    }
    return signatures;
}

} // namespace

// Receivers connect by these signatures (also from QML and string-based connections).
TEST(AppSignals, DeclaresEverySignalInOrder)
{
    // prompt stands here twice because moc lists a signal with a default argument once for each
    // way to call it, the full form first. The types are compared as text, so an alias of int64_t
    // in the declaration would break the match.
    const QStringList expected = {
        "instanceStarted()", "accountLogin(int64_t)", "appLogin(int64_t)", "appLogout()",
        "messageSync(QByteArray)", "peerLogout()", "friendSync(QByteArray)",
        "configSync(QByteArray)", "accountSync(QByteArray)", "prompt(QString,QString,bool)",
        "prompt(QString,QString)", "messageArrived()", "peerOnlineStatus(bool)", "tick()",
        "dateChanged()", "appUpdated()"};
    EXPECT_EQ(signalSignatures(AppSignals::staticMetaObject), expected);
    EXPECT_EQ(signalSignatures(VmSignal::staticMetaObject),
              QStringList({"loginStateChange()", "needLoginEnhanceSms()", "needNewDeviceAuthorization()"}));
    EXPECT_EQ(AppSignals::instance(), AppSignals::instance());
    EXPECT_EQ(VmSignal::instance(), VmSignal::instance());
}

TEST(AppSignals, TwoArgumentPromptArrivesAsNotModal)
{
    // The spy watches the three-argument signal. The call by name with two arguments goes through
    // the shorter entry, which fills in false for the last one.
    QSignalSpy spy(AppSignals::instance(), &AppSignals::prompt);
    ASSERT_TRUE(QMetaObject::invokeMethod(AppSignals::instance(), "prompt",
                                          Q_ARG(QString, "Title"), Q_ARG(QString, "Text")));
    emit AppSignals::instance()->prompt("T2", "P2", true);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0), QVariantList({"Title", "Text", false}));
    EXPECT_EQ(spy.at(1), QVariantList({"T2", "P2", true}));
}

// Services live on threads of their own: the account id must survive a queued connection.
TEST(AppSignals, AccountIdReachesReceiverOnAnotherThread)
{
    QThread thread;
    QObject receiver;
    // Moved before the connection is used, so the emit below finds the receiver on another thread
    // and queues the call.
    receiver.moveToThread(&thread);
    std::atomic<int64_t> received{0};
    std::atomic<bool> onWorker{false};
    QObject::connect(AppSignals::instance(), &AppSignals::accountLogin, &receiver,
                     [&](int64_t account) {
                         // Stored before received, because the wait below ends as soon as received
                         // is set and onWorker is read right after it.
                         onWorker = QThread::currentThread() == &thread;
                         received = account;
                     });
    thread.start();
    // This is 2^53 + 1, the first whole number a double cannot hold: an id that passed through one
    // would arrive as 9007199254740992.
    emit AppSignals::instance()->accountLogin(INT64_C(9007199254740993));
    EXPECT_TRUE(test::waitUntil([&] { return received.load() != 0; }));
    EXPECT_EQ(received.load(), INT64_C(9007199254740993));
    EXPECT_TRUE(onWorker.load());
    // The thread has to end before the locals go: destroying a running QThread aborts the program,
    // and the slot writes to the atomics above.
    thread.quit();
    thread.wait();
}

// Replies of an earlier sign-in are told apart by the generation: every receiver of a
// sign-in or sign-out, on any thread, already sees the new one; appLogin keeps it.
TEST(SignInGeneration, MovesOnAtSignInAndSignOutBeforeAnyReceiver)
{
    AppSignals *bus = AppSignals::instance();
    QThread thread;
    QObject receiver;
    receiver.moveToThread(&thread);
    thread.start();
    std::atomic<uint64_t> seenDirect{0};
    std::atomic<uint64_t> seenQueued{0};
    // The returned closure refers to the atomic itself and not to the parameter, so it stays valid
    // after record returns.
    auto record = [&](std::atomic<uint64_t> &seen) { return [&seen] { seen = SignInGeneration::current(); }; };
    QObject::connect(bus, &AppSignals::accountLogin, &receiver, record(seenQueued));
    QObject::connect(bus, &AppSignals::appLogout, &receiver, record(seenQueued));
    QObject::connect(bus, &AppSignals::accountLogin, record(seenDirect));
    QObject::connect(bus, &AppSignals::appLogout, record(seenDirect));

    const uint64_t start = SignInGeneration::current();
    const struct {
        std::function<void()> emitIt;
        uint64_t expected;
    } steps[] = {
        {[&] { emit bus->accountLogin(11); }, start + 1},
        {[&] { emit bus->appLogin(11); }, start + 1},
        {[&] { emit bus->appLogout(); }, start + 2},
        {[&] { emit bus->accountLogin(12); }, start + 3},
    };
    for (const auto &step : steps) {
        step.emitIt();
        EXPECT_EQ(SignInGeneration::current(), step.expected);
        EXPECT_TRUE(SignInGeneration::isCurrent(step.expected));
        // Already the first step moves past start, and nothing later brings it back.
        EXPECT_FALSE(SignInGeneration::isCurrent(start));
    }
    // Written inside the last emit, so start + 3 here means that the generation had moved before
    // the receiver ran.
    EXPECT_EQ(seenDirect.load(), start + 3);
    // A queued receiver may run after several steps and then reads a later generation for an
    // earlier signal. Only the final value is certain, so that alone is awaited.
    EXPECT_TRUE(test::waitUntil([&] { return seenQueued.load() == start + 3; }));
    thread.quit();
    thread.wait();
}
