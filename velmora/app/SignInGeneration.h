#pragma once
// The sign-in generation: one process-wide counter that moves on at every sign-in
// (AppSignals::accountLogin) and every sign-out (AppSignals::appLogout), before any
// receiver of those signals runs. A service records it when it starts an HTTP or crypto
// request and carries it in the reply record; a reply whose generation is no longer the
// current one belongs to an earlier sign-in and must touch no record, table or queue.
// Readable from any thread; only AppSignals moves it on.

#include <QMetaObject>

#include <cstdint>
#include <functional>

class QObject;

namespace velmora {

class SignInGeneration {
public:
    static uint64_t current();
    static bool isCurrent(uint64_t generation) { return generation == current(); }
    // isCurrent, logging "Drop the <what> answer of an earlier sign-in" when it is not.
    static bool accepts(uint64_t generation, const char *what);
    // !isCurrent, logging "<who> left a sign-in that ended" when the sign-in has ended.
    static bool hasEnded(uint64_t generation, const char *who);
    // At every AppSignals::accountLogin, queues onSignIn(account, generation) to receiver's
    // thread with the generation of that sign-in: a receiver that gets it only after the
    // sign-in ended can tell (isCurrent) and leave it alone.
    static QMetaObject::Connection queueSignIns(QObject *receiver,
                                                std::function<void(int64_t account, uint64_t generation)> onSignIn);

private:
    friend class AppSignals;
    static void advance();
};

} // namespace velmora
