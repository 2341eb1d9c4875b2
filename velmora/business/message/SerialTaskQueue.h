#pragma once
// The message engine's serial runner of tasks. A task starts only when its queue and the
// queue's parent are idle; it marks its queue running, and the queue stays running after
// the task returns, until the pipeline step that ends the task's use of the queue calls
// release(). So one message at a time holds a queue, whatever asynchronous steps it waits
// for. A queue built with a parent becomes that parent's next queue: when the parent is
// empty, its runNext() goes on with the next queue, and releasing the child first tries
// the parent.
//
// Not thread-safe: a queue belongs to one thread (the message thread) and is used only
// there. A queue must outlive its parent's link to it (the owner keeps both).

#include <deque>
#include <functional>

namespace velmora {

class SerialTaskQueue {
public:
    using Task = std::function<void()>;

    explicit SerialTaskQueue(SerialTaskQueue *parent = nullptr);
    ~SerialTaskQueue();

    SerialTaskQueue(const SerialTaskQueue &) = delete;
    SerialTaskQueue &operator=(const SerialTaskQueue &) = delete;

    void push(Task task);
    // Drops the waiting tasks; a running task keeps the queue until it is released.
    void clear();
    // Starts the front task of this queue, else of the next queues, when allowed.
    void runNext();
    // The running task's end: the queue is idle again, and the parent (or this queue) runs
    // its next task.
    void release();
    // Drops the waiting tasks and forgets a running task, at sign-out: the task's late end
    // must not release the queue of the next sign-in.
    void reset();

    bool isRunning() const { return m_running; }
    bool isEmpty() const { return m_tasks.empty(); }

private:
    bool m_running = false;
    std::deque<Task> m_tasks;
    SerialTaskQueue *m_parent;
    SerialTaskQueue *m_next = nullptr;
};

} // namespace velmora
