// A page of the process's address space that it may not read: a call that reads through a
// pointer into it faults, in a plain run as under valgrind or ASan. Its address serves as a
// handle that the library under test never gave out.
// Threads: any. Failure: a gtest expectation when the page cannot be mapped.
#pragma once

#include <cstddef>

namespace keywell_test {

class UnreadablePage {
public:
    UnreadablePage();
    ~UnreadablePage();
    UnreadablePage(const UnreadablePage &) = delete;
    UnreadablePage &operator=(const UnreadablePage &) = delete;

    void *address() const { return m_address; }

private:
    size_t m_size;
    void *m_address;
};

} // namespace keywell_test
