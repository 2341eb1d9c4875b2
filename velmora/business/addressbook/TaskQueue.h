#pragma once
// A queue of pending work items shared between threads. Every operation holds the queue's
// own mutex for its whole duration and for nothing else, so no other lock is ever taken
// while it is held.

#include <QList>
#include <QMutex>
#include <QMutexLocker>

#include <optional>

namespace velmora {

template <typename T>
class TaskQueue {
public:
    void append(const T &item)
    {
        QMutexLocker lock(&m_mutex);
        m_items.append(item);
    }
    void prepend(const T &item)
    {
        QMutexLocker lock(&m_mutex);
        m_items.prepend(item);
    }
    // The head, removed; nothing when the queue is empty.
    std::optional<T> takeFirst()
    {
        QMutexLocker lock(&m_mutex);
        if (m_items.isEmpty())
            return std::nullopt;
        return m_items.takeFirst();
    }
    // Every item, in order, leaving the queue empty.
    QList<T> takeAll()
    {
        QMutexLocker lock(&m_mutex);
        QList<T> items;
        items.swap(m_items);
        return items;
    }
    int size() const
    {
        QMutexLocker lock(&m_mutex);
        return m_items.size();
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_items.clear();
    }

private:
    mutable QMutex m_mutex;
    QList<T> m_items;
};

} // namespace velmora
