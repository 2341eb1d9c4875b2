/*
 * Maps one anonymous page with no access rights on construction and unmaps it on destruction;
 * m_size is initialised first because mmap needs it.
 */
#include "UnreadablePage.h"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace keywell_test {

UnreadablePage::UnreadablePage()
    : m_size(static_cast<size_t>(sysconf(_SC_PAGESIZE)))
    , m_address(mmap(nullptr, m_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))
{
    EXPECT_NE(m_address, MAP_FAILED);
}

UnreadablePage::~UnreadablePage()
{
    if (m_address != MAP_FAILED)
        munmap(m_address, m_size);
}

} // namespace keywell_test
