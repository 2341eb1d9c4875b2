#pragma once
// One-to-one texts encrypted beforehand for the receiving benchmarks. This process's crypto
// library signs in as the sender, takes the pair's virtual group and its key from the fake
// IM service, encrypts each text ("benchmark message number <i>") and signs out again;
// nothing is filed. The HTTP controller then holds the sender's session tokens, the
// session itself is closed.
//
// Thread: the benchmark's main thread, whose event loop the waits spin. Failures are
// printed to stderr and give an empty list.

#include <string>
#include <vector>

namespace velmora::test {
class FakeImService;
struct FakeAccount;
} // namespace velmora::test

namespace velmora::bench {

// Each element a serialised envelope from sender to receiver with a fresh message id, as
// the sender's PC would send it.
std::vector<std::string> sealedTexts(test::FakeImService &im, const test::FakeAccount &sender,
                                     const test::FakeAccount &receiver, int count);

} // namespace velmora::bench
