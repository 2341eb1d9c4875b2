/*
 * One atomic counter stands for the sign-in in force, and the checks compare a number taken
 * earlier with it: work begun at 4 is refused once advance() has made it 5.
 */
#include "SignInGeneration.h"

#include "AppSignals.h"

#include <QDebug>
#include <QObject>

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

// Opposite sense to accepts(): true here tells the caller to stop.
bool SignInGeneration::hasEnded(uint64_t generation, const char *who)
{
    if (isCurrent(generation))
        return false;
    qDebug() << who << "left a sign-in that ended";
    return true;
}

QMetaObject::Connection SignInGeneration::queueSignIns(QObject *receiver,
                                                      std::function<void(int64_t, uint64_t)> onSignIn)
{
    // Direct, so the generation is read as the sign-in is announced, not when the
    // receiver's thread gets to it.
    return QObject::connect(
        AppSignals::instance(), &AppSignals::accountLogin, receiver,
        [receiver, onSignIn = std::move(onSignIn)](int64_t account) {
            const uint64_t generation = current();
            // The receiver is the call's context, so a call still queued when it is destroyed is
            // dropped; onSignIn is copied because the connection serves later sign-ins too.
            QMetaObject::invokeMethod(
                receiver, [onSignIn, account, generation] { onSignIn(account, generation); }, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
}

void SignInGeneration::advance()
{
    // Release here pairs with the acquire load in current().
    g_generation.fetch_add(1, std::memory_order_acq_rel);
}

} // namespace velmora
