// Console reporter that also pairs each "<algorithm>/sealkit/<size>" benchmark with its
// "<algorithm>/<peer>/<size>" twin (OpenSSL unless another peer is named) and prints how fast
// sealkit is relative to the peer, in bytes and in operations per second. With repetitions, the
// fastest repetition of each side counts, which keeps the ratio steady on a busy machine.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(std::string peer = "openssl", std::string title = "OpenSSL")
        : peer_(std::move(peer)), title_(std::move(title))
    {
    }
    void ReportRuns(const std::vector<Run> &reports) override;
    void Finalize() override;

private:
    std::string peer_;
    std::string title_;
    // (algorithm, size) -> seconds per iteration of sealkit and of the peer
    std::map<std::pair<std::string, long>, std::pair<double, double>> times_;
};
