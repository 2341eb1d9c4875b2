// Console reporter for benchmarks named "<algorithm>/<side>/<bytes>": it keeps the fastest
// repetition of each side and ends the report with one row per algorithm and size, giving every
// side's MB/s in the order named and sealkit's speed over each named peer's (above 1: sealkit is
// faster). Sides that did not run show "-". Used on the benchmark thread only; prints to
// standard output.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

class PeerTableReporter : public benchmark::ConsoleReporter {
public:
    // `sides` in the order of the columns, "sealkit" among them; `peers` the sides to compare
    // sealkit with.
    PeerTableReporter(std::vector<std::string> sides, std::vector<std::string> peers)
        : sides_(std::move(sides)), peers_(std::move(peers))
    {
    }
    void ReportRuns(const std::vector<Run> &reports) override;
    void Finalize() override;

private:
    std::vector<std::string> sides_;
    std::vector<std::string> peers_;
    // (algorithm, bytes) -> side -> best seconds per iteration
    std::map<std::pair<std::string, long>, std::map<std::string, double>> best_;
};
