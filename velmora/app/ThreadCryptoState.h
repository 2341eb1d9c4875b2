#pragma once
// OpenSSL's state and the program's threads.
//
// initialiseCryptoLibrary() sets up OpenSSL's process-wide state (its configuration and the
// locks that guard it) on the calling thread. OpenSSL frees at its clean-up only what the
// thread that made it can still reach, so the program calls it on its main thread before any
// other thread starts, as OpenSSL advises threaded programs; otherwise whichever service
// thread first opens a TLS connection makes that state, and it counts as the thread's. A
// failure (an unreadable configuration file) is logged; OpenSSL then runs on its defaults.
//
// OpenSSL keeps per-thread state (the error queue, the thread's random generators) that it
// frees only once the thread itself ends, after QThread::wait() has returned. A service
// thread stopped by the shutdown hook may still hold it when the program's exit tears
// OpenSSL down: it is then never freed, or freed while OpenSSL's globals go.
//
// releaseCryptoStateWhenFinished() frees it as the thread's last act, from its finished
// signal, still in the thread, so nothing of it is left once wait() returns. Connect it
// after the thread's own finish work, which may still use OpenSSL. Call from the thread
// that owns the QThread object; nothing is reported.
//
// The pool's threads are the same case: they end only at the program's exit, when
// QThreadPool has stopped waiting for them. releaseThisThreadsCryptoState() frees the calling
// thread's state at once; a task on a pool thread that used OpenSSL calls it as its last act.
// OpenSSL makes the state again if the thread uses it later.

class QThread;

namespace velmora {

void initialiseCryptoLibrary();
void releaseCryptoStateWhenFinished(QThread &thread);
void releaseThisThreadsCryptoState();

} // namespace velmora
