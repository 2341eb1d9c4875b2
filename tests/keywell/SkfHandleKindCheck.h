// The digest and session-key functions of an SKF library on every kind of handle, for keywell's
// and softtoken's tests alike. SKF_Digest, SKF_DigestUpdate and SKF_DigestFinal take only a
// running digest; the eight cipher functions and SKF_ECCWrapSessionKeyEx take only a session
// key. Every other handle is refused with SAR_INVALIDHANDLEERR, each call with an output and as
// a size request, and nothing is written to the output or its length: a session key by the
// digest calls; running digests (begun on the connected device handle, on one disconnected
// before, and on an address keywell never gave out) and digests already written by the key
// calls; device, application and container handles by both. The running digests then still
// give OpenSSL's SM3, nothing having read through their device handles (a read faults on the
// never-given address; valgrind and ASan watch the disconnected one), and SKF_CloseHandle frees
// keys and digests, running or written.
// Threads: the test's. Failure: gtest expectations in the caller's test.
#pragma once

#include "HostileCalls.h"

namespace keywell_test {

// `target` as HostileCalls.h describes it; its device is the soft token "HBK_VLTL1", which the
// check connects once more and disconnects again.
void expectCallsTakeOnlyTheirOwnHandles(const HostileTarget &target);

} // namespace keywell_test
