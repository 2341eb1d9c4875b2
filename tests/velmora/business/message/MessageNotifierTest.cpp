// Batching of the announcements of new and changed messages: batches of at most 20, one
// after each quiet spell, the coalescing of changes, and nothing for nobody signed in. The
// timers are fired by hand; the notifier lives on the test's thread.

#include "business/message/MessageNotifier.h"

#include "ManualTimers.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace velmora::test {
namespace {

// One announcement: 'R' for messageReady, 'U' for messageUpdated, with its ids.
using Announcement = std::pair<char, QStringList>;

// Both signals write into one list, so a test checks the order between new and changed messages as
// well as the ids in each batch.
class MessageNotifierTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Builds one slot for each signal: the outer call fixes the letter, the inner lambda
        // copies it and appends the batch as it was emitted.
        const auto record = [this](char kind) {
            return [this, kind](const QVector<QString> &ids) { announced.push_back({kind, QStringList(ids.toList())}); };
        };
        // The notifier as context object ties the connection to its lifetime, so the shared signal
        // object can't call into a fixture that is gone. As it lives on the emitting thread, the
        // slot runs inside the notify call, and tests can read the list right after it.
        QObject::connect(MessageSigSlots::instance(), &MessageSigSlots::messageReady, &notifier, record('R'));
        QObject::connect(MessageSigSlots::instance(), &MessageSigSlots::messageUpdated, &notifier, record('U'));
        readyTimer = timers.find("notifier ready");
        updateTimer = timers.find("notifier update");
        // A fatal failure here makes the framework skip the test body, which would otherwise
        // dereference a null timer.
        ASSERT_TRUE(readyTimer && updateTimer);
    }

    static QString id(int n) { return QStringLiteral("id%1").arg(n); }
    // Both ends are included: ids(21, 40) gives twenty ids.
    static QStringList ids(int from, int to)
    {
        QStringList list;
        for (int n = from; n <= to; ++n)
            list << id(n);
        return list;
    }

    // Members are built in this order: the manual timers must be in place before the notifier
    // creates its own, and the account before the notifier that is handed it.
    ManualTimers timers;
    std::atomic<int64_t> account{4242};
    MessageNotifier notifier{account};
    ManualTimer *readyTimer = nullptr;
    ManualTimer *updateTimer = nullptr;
    std::vector<Announcement> announced;
};

TEST_F(MessageNotifierTest, ABurstGoesOutInBatchesOfTwentyAndTheRestAfterAQuietSpell)
{
    for (int n = 1; n <= 45; ++n)
        notifier.notifyReady(id(n), false);
    // The 20th and the 40th id each send a batch without a timer; the last five stay queued.
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(announced[0], Announcement('R', ids(1, 20)));
    EXPECT_EQ(announced[1], Announcement('R', ids(21, 40)));
    // Every id of the last five started the quiet spell over.
    EXPECT_EQ(readyTimer->interval(), 500);
    // An id that fills a batch flushes instead of starting the timer, so each full batch counts 19
    // starts: 43 for 45 ids.
    EXPECT_EQ(readyTimer->starts(), 19 + 19 + 5);
    EXPECT_TRUE(readyTimer->fire());
    ASSERT_EQ(announced.size(), 3u);
    EXPECT_EQ(announced[2], Announcement('R', ids(41, 45)));
    EXPECT_FALSE(updateTimer->isActive());
}

TEST_F(MessageNotifierTest, ChangesCoalesceWithNewAndWaitingIds)
{
    struct Case {
        const char *name;
        std::function<void(MessageNotifier &)> steps;
        std::vector<Announcement> atOnce;     // before any timer fires
        std::vector<Announcement> afterQuiet; // after both timers fired
    };
    // The cases share one notifier and reuse ids, so each must end with both queues empty; firing
    // both timers sees to that.
    const std::vector<Case> cases = {
        {"a change of a waiting new message adds nothing",
         [](MessageNotifier &n) {
             n.notifyReady("a", false);
             n.notifyUpdated("a", false);
         },
         {}, {{'R', {"a"}}}},
        {"an immediate change of a waiting new message sends the new ones",
         [](MessageNotifier &n) {
             n.notifyReady("a", false);
             n.notifyReady("b", false);
             // The change itself isn't announced: b still waits as new, so the urgency passes to
             // the queue of new ids.
             n.notifyUpdated("b", true);
         },
         {{'R', {"a", "b"}}}, {}},
        {"repeated changes wait once",
         [](MessageNotifier &n) {
             n.notifyUpdated("a", false);
             n.notifyUpdated("b", false);
             // The repeat keeps its first place, hence a before b.
             n.notifyUpdated("a", false);
         },
         {}, {{'U', {"a", "b"}}}},
        {"an immediate repeat sends the changes at once",
         [](MessageNotifier &n) {
             n.notifyUpdated("a", false);
             n.notifyUpdated("b", false);
             // Although a is already queued and isn't added again, the immediate flag still
             // flushes.
             n.notifyUpdated("a", true);
         },
         {{'U', {"a", "b"}}}, {}},
        {"the same new id twice goes out twice",
         [](MessageNotifier &n) {
             // Unlike changes, new ids aren't checked for duplicates.
             n.notifyReady("a", false);
             n.notifyReady("a", false);
         },
         {}, {{'R', {"a", "a"}}}},
        {"an immediate new id takes the waiting ones along",
         [](MessageNotifier &n) {
             n.notifyReady("a", false);
             n.notifyUpdated("x", false);
             // Only the queue of new ids is flushed; x waits for the update timer.
             n.notifyReady("b", true);
         },
         {{'R', {"a", "b"}}}, {{'U', {"x"}}}},
        {"twenty changes go out at once",
         [](MessageNotifier &n) {
             for (int i = 1; i <= 20; ++i)
                 n.notifyUpdated(id(i), false);
         },
         {{'U', ids(1, 20)}}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        announced.clear();
        c.steps(notifier);
        EXPECT_EQ(announced, c.atOnce);
        // Cleared again so that the second comparison sees only what the timers send.
        announced.clear();
        // A flush leaves its timer running: it fires later with nothing new to send.
        readyTimer->fire();
        updateTimer->fire();
        EXPECT_EQ(announced, c.afterQuiet);
    }
}

TEST_F(MessageNotifierTest, IdsQueuedWhileSignedOutAreDropped)
{
    account = -1;
    notifier.notifyReady("a", false);
    notifier.notifyUpdated("b", false);
    notifier.notifyReady("c", true);
    readyTimer->fire();
    updateTimer->fire();
    // With an account back, a flush would announce ids that had merely been kept, so silence
    // proves they were dropped.
    account = 4242;
    notifier.flushReadyMessages();
    notifier.flushUpdateMessages();
    EXPECT_TRUE(announced.empty());
}

TEST_F(MessageNotifierTest, AfterStopIdsWaitForAFullBatchOrAnImmediateRequest)
{
    notifier.stop();
    // The timer is gone after the stop, so the fixture's timer pointers must not be used from here
    // on.
    EXPECT_EQ(timers.find("notifier ready"), nullptr);
    notifier.notifyReady("a", false);
    notifier.notifyUpdated("x", false);
    EXPECT_TRUE(announced.empty());
    // With no timer left, the immediate request is what brings out the waiting a, ahead of b.
    notifier.notifyReady("b", true);
    notifier.notifyUpdated("y", true);
    EXPECT_EQ(announced, (std::vector<Announcement>{{'R', {"a", "b"}}, {'U', {"x", "y"}}}));
}

} // namespace
} // namespace velmora::test
