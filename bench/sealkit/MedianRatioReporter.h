// Console reporter for benchmarks named "<operation>/<side>" with one argument, run in
// repetitions: it pairs each operation's "sealkit" side with the peer's side and ends the report
// with a table of the median time per call of each side and their ratio, sealkit's time over the
// peer's (below 1: sealkit is faster). Each side names what it ran with state.SetLabel (the
// mechanism), and the table shows it. Medians over interleaved repetitions keep the ratio steady
// while other work shares the machine. Used on the benchmark thread only; prints to standard
// output.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

class MedianRatioReporter : public benchmark::ConsoleReporter {
public:
    MedianRatioReporter(std::string peer, std::string title)
        : ConsoleReporter(OO_None), peer_(std::move(peer)), title_(std::move(title))
    {
    }
    void ReportRuns(const std::vector<Run> &reports) override;
    void Finalize() override;

private:
    struct Side {
        std::string label;
        std::vector<double> seconds;   // per call, one entry per repetition
    };
    std::string peer_;
    std::string title_;
    // (operation, argument) -> sealkit's side and the peer's
    std::map<std::pair<std::string, long>, std::pair<Side, Side>> sides_;
};
