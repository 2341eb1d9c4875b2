#include "SignInGeneration.h"

#include <QDebug>

#include <atomic>

namespace velmora {

namespace {
std::atomic<uint64_t> g_generation{0};
}

uint64_t SignInGeneration::current()
{
    return g_generation.load(std::memory_order_acquire);
}

bool SignInGeneration::accepts(uint64_t generation, const char *what)
{
    if (isCurrent(generation))
        return true;
    qDebug() << "Drop the" << what << "answer of an earlier sign-in";
    return false;
}

void SignInGeneration::advance()
{
    g_generation.fetch_add(1, std::memory_order_acq_rel);
}

} // namespace velmora
