#pragma once
// What the messaging benchmarks against the fake IM service share: the service started for
// this process, and the main of the receiving benchmarks.
//
// Thread: the benchmark's main thread. Failures are printed to stderr.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora::test {
class FakeImService;
} // namespace velmora::test

namespace velmora::bench {

// The fake IM service with accounts 1 and 2 over TLS on loopback, started, with this
// process's HTTP, crypto and MQTT layers trusting it (prepareServiceProcess); debug logging
// is turned off. Null when it does not start.
std::unique_ptr<test::FakeImService> startBenchService();

// The main of a receiving benchmark: runBenchmarksInTemporaryHome with the service above
// and `messages` texts from account 2 to account 1 encrypted beforehand (sealedTexts),
// nothing filed. prepare gets both before the benchmarks run (false: nothing runs, the
// result is 1); the service goes after them.
int runReceiveBenchmarks(int argc, char **argv, const char *note, int messages,
                         const std::function<bool(test::FakeImService &, std::vector<std::string> envelopes)> &prepare);

// Files the envelopes from account 2 in account 1's mailbox, without notices; false (printed)
// when the service refuses one.
bool fileForAccountOne(test::FakeImService &im, const std::vector<std::string> &envelopes);

} // namespace velmora::bench
