// Console reporter that also pairs each "<algorithm>/sealkit/<size>" benchmark with its
// "<algorithm>/openssl/<size>" twin and prints how fast sealkit is relative to OpenSSL. With
// repetitions, the fastest repetition of each side counts, which keeps the ratio steady on a
// busy machine.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &reports) override;
    void Finalize() override;

private:
    // (algorithm, size) -> seconds per iteration of sealkit and of OpenSSL
    std::map<std::pair<std::string, long>, std::pair<double, double>> times_;
};
