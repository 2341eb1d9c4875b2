/*
 * Runs queued tasks one at a time across a chain of queues linked from parent to next. The walk in
 * runNext() moves down the chain until it starts a task, meets a running queue or reaches the end;
 * release() begins it again at the parent.
 */
#include "business/message/SerialTaskQueue.h"

#include <utility>

namespace velmora {

SerialTaskQueue::SerialTaskQueue(SerialTaskQueue *parent)
    : m_parent(parent)
{
    if (m_parent)
        m_parent->m_next = this;
}

SerialTaskQueue::~SerialTaskQueue()
{
    // A child built later may have taken the link, which must then stay.
    if (m_parent && m_parent->m_next == this)
        m_parent->m_next = nullptr;
}

void SerialTaskQueue::push(Task task)
{
    m_tasks.push_back(std::move(task));
}

void SerialTaskQueue::clear()
{
    m_tasks.clear();
}

void SerialTaskQueue::runNext()
{
    SerialTaskQueue *queue = this;
    if (queue->m_running)
        return;
    for (;;) {
        if (queue->m_parent && queue->m_parent->m_running)
            return;
        if (!queue->m_tasks.empty()) {
            // The task leaves the deque and the flag is set before the call, so a task that calls
            // push() or release() itself finds the queue in order.
            Task task = std::move(queue->m_tasks.front());
            queue->m_tasks.pop_front();
            queue->m_running = true;
            task();
            return;
        }
        queue = queue->m_next;
        if (!queue || queue->m_running)
            return;
    }
}

void SerialTaskQueue::release()
{
    m_running = false;
    (m_parent ? m_parent : this)->runNext();
}

void SerialTaskQueue::reset()
{
    m_tasks.clear();
    m_running = false;
}

} // namespace velmora
