// The engine's serial runner: one task at a time holds a queue until it is released, a
// parent that runs holds its child back, and an empty parent hands over to its child.

#include "business/message/SerialTaskQueue.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::test {
namespace {

// Tasks that only note their name; they never release by themselves.
struct Runs {
    std::string order;
    SerialTaskQueue::Task task(char name)
    {
        return [this, name] { order += name; };
    }
};

TEST(SerialTaskQueueTest, ATaskHoldsItsQueueUntilReleased)
{
    Runs runs;
    SerialTaskQueue queue;
    queue.push(runs.task('a'));
    queue.push(runs.task('b'));
    queue.runNext();
    queue.runNext();
    EXPECT_EQ(runs.order, "a");
    EXPECT_TRUE(queue.isRunning());

    queue.release();
    EXPECT_EQ(runs.order, "ab");
    queue.release();
    EXPECT_FALSE(queue.isRunning());

    // Dropping the waiting tasks leaves the running one in charge.
    queue.push(runs.task('c'));
    queue.runNext();
    queue.push(runs.task('d'));
    queue.clear();
    EXPECT_TRUE(queue.isRunning());
    queue.release();
    EXPECT_EQ(runs.order, "abc");
}

TEST(SerialTaskQueueTest, ParentGoesFirstAndHandsOverWhenEmpty)
{
    Runs runs;
    SerialTaskQueue parent;
    SerialTaskQueue child(&parent);
    child.push(runs.task('x'));
    parent.push(runs.task('p'));
    parent.runNext();
    child.runNext();
    EXPECT_EQ(runs.order, "p") << "a running parent holds its child back";

    // The parent's release finds it empty and goes on with the child.
    parent.release();
    EXPECT_EQ(runs.order, "px");
    EXPECT_TRUE(child.isRunning());

    // The child's release asks the parent first.
    child.push(runs.task('y'));
    parent.push(runs.task('q'));
    child.release();
    EXPECT_EQ(runs.order, "pxq");
    parent.release();
    EXPECT_EQ(runs.order, "pxqy");
}

TEST(SerialTaskQueueTest, ResetForgetsTheRunningTask)
{
    Runs runs;
    SerialTaskQueue queue;
    queue.push(runs.task('a'));
    queue.push(runs.task('b'));
    queue.runNext();
    queue.reset();
    EXPECT_FALSE(queue.isRunning());
    EXPECT_TRUE(queue.isEmpty());
    queue.push(runs.task('c'));
    queue.runNext();
    EXPECT_EQ(runs.order, "ac");
}

} // namespace
} // namespace velmora::test
