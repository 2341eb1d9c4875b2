/*
 * Collects timings while the benchmark library runs and prints the comparison when it finishes.
 * ReportRuns passes the runs on to the normal console output and folds the usable ones into best_,
 * which carries over from call to call. Finalize then reads best_ once, so it has to come after
 * the last ReportRuns.
 */
#include "PeerTableReporter.h"

#include "BenchRun.h"

#include <cstdio>

void PeerTableReporter::ReportRuns(const std::vector<Run> &reports)
{
    ConsoleReporter::ReportRuns(reports);
    for (const Run &run : reports) {
        const std::optional<BenchRun::Timed> timed = BenchRun::timed(run);
        if (!timed)
            continue;
        // operator[] creates a missing entry as 0, so 0 means no timing yet. Repetitions of 2 ms
        // and then 1.5 ms leave 0.0015.
        double &best = best_[{timed->algorithm, timed->bytes}][timed->side];
        if (best == 0 || timed->secondsPerIteration < best)
            best = timed->secondsPerIteration;
    }
}

void PeerTableReporter::Finalize()
{
    std::printf("\nMB/s, fastest repetition of each side\n%-10s %7s", "algorithm", "bytes");
    for (const std::string &side : sides_)
        std::printf(" %12s", side.c_str());
    for (const std::string &peer : peers_)
        std::printf(" %12s", ("vs " + peer).c_str());
    std::printf("\n");
    for (const auto &[key, times] : best_) {
        std::printf("%-10s %7ld", key.first.c_str(), key.second);
        auto rate = [&, &times = times](const std::string &side) {
            const auto it = times.find(side);
            // Bytes over seconds, in units of 10^6 bytes: 1,024 bytes in 1 µs gives 1024.0. A side
            // without a timing yields 0, which prints as a dash.
            return it == times.end() ? 0.0 : double(key.second) / it->second / 1e6;
        };
        for (const std::string &side : sides_) {
            if (rate(side) > 0)
                std::printf(" %12.1f", rate(side));
            else
                std::printf(" %12s", "-");
        }
        for (const std::string &peer : peers_) {
            if (rate("sealkit") > 0 && rate(peer) > 0)
                std::printf(" %11.2fx", rate("sealkit") / rate(peer));
            else
                std::printf(" %12s", "-");
        }
        std::printf("\n");
    }
    ConsoleReporter::Finalize();
}
