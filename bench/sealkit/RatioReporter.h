// Console reporter that also pairs each "<algorithm>/sealkit/<size>" benchmark with its
// "<algorithm>/<peer>/<size>" twins (OpenSSL unless other peers are named) and prints, one table
// per peer, how fast sealkit is relative to it, in bytes and in operations per second. With
// repetitions, the fastest repetition of each side counts, which keeps the ratio steady on a busy
// machine.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // (name in the benchmark, title in the table) of each peer
    using Peers = std::vector<std::pair<std::string, std::string>>;
    explicit RatioReporter(Peers peers = {{"openssl", "OpenSSL"}}) : peers_(std::move(peers)) {}
    void ReportRuns(const std::vector<Run> &reports) override;
    void Finalize() override;

private:
    bool isPeer(const std::string &impl) const;
    void printTable(const std::string &peer, const std::string &title) const;

    Peers peers_;
    // (algorithm, size) -> implementation -> best seconds per iteration
    std::map<std::pair<std::string, long>, std::map<std::string, double>> times_;
};
