// One registry's records in the order they were registered, each held once, and found by
// address. The order is what a caller sees: a lookup by name takes the first registered match
// and every list keywell gives out follows it, so that two records of one name (two tokens of one
// maker, two objects a token holds under one label) resolve the same way in every process,
// whatever addresses the heap gave them. Devices are registered in slot order; records loaded
// from the token in the order the token lists its objects; records a caller makes come last.
// Non-owning: the registry that holds the list frees what is left in it.
// Threads: only workers under the API lock (MutexSKF). Failure: none of its own (an allocation
// that fails throws, as the standard containers do).
#pragma once

#include <cstddef>
#include <list>
#include <unordered_map>

namespace keywell {

template <typename Record>
class SkfRecordList {
    using Order = std::list<Record *>;

public:
    using value_type = Record *;
    using const_iterator = typename Order::const_iterator;

    SkfRecordList() = default;
    // A copy is a snapshot a worker walks while it frees records from the original.
    SkfRecordList(const SkfRecordList &other) { append(other); }
    SkfRecordList &operator=(const SkfRecordList &other)
    {
        if (this != &other) {
            clear();
            append(other);
        }
        return *this;
    }

    // Adds the record at the end; a record already held keeps its place.
    void insert(Record *record)
    {
        if (m_places.count(record))
            return;
        m_places.emplace(record, m_order.insert(m_order.end(), record));
    }

    // Takes the record out; the number taken (0 or 1).
    size_t erase(const Record *record)
    {
        const auto place = m_places.find(record);
        if (place == m_places.end())
            return 0;
        m_order.erase(place->second);
        m_places.erase(place);
        return 1;
    }

    size_t count(const Record *record) const { return m_places.count(record); }
    size_t size() const { return m_order.size(); }
    bool empty() const { return m_order.empty(); }

    void clear()
    {
        m_places.clear();
        m_order.clear();
    }

    const_iterator begin() const { return m_order.begin(); }
    const_iterator end() const { return m_order.end(); }

private:
    void append(const SkfRecordList &other)
    {
        for (Record *record : other)
            insert(record);
    }

    Order m_order;
    std::unordered_map<const Record *, typename Order::iterator> m_places;
};

} // namespace keywell
