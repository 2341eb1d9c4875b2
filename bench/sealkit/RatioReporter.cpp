/*
 * Gathers the fastest time of sealkit and of each configured peer, then prints one comparison
 * table per peer at the end of the run. ReportRuns fills times_ across calls, using isPeer to keep
 * other sides out. Finalize hands each entry of peers_ to printTable, which reads the finished map
 * and changes nothing.
 */
#include "RatioReporter.h"

#include "BenchRun.h"

#include <cstdio>

void RatioReporter::ReportRuns(const std::vector<Run> &reports)
{
    ConsoleReporter::ReportRuns(reports);
    for (const Run &run : reports) {
        const std::optional<BenchRun::Timed> timed = BenchRun::timed(run);
        if (!timed || (timed->side != "sealkit" && !isPeer(timed->side)))
            continue;
        double &best = times_[{timed->algorithm, timed->bytes}][timed->side];
        if (best == 0 || timed->secondsPerIteration < best)
            best = timed->secondsPerIteration;
    }
}

bool RatioReporter::isPeer(const std::string &impl) const
{
    for (const auto &peer : peers_)
        if (peer.first == impl)
            return true;
    return false;
}

void RatioReporter::printTable(const std::string &peer, const std::string &title) const
{
    // Finalize calls this with entries of peers_, so front() exists. The flag keeps rows that lack
    // this peer's timing to the first table.
    const bool first = peer == peers_.front().first;
    const std::string mb = title + " MB/s", ops = title + " op/s";
    std::printf("\n%-12s %8s %14s %16s %14s %16s %8s\n", "algorithm", "bytes", "sealkit MB/s",
                mb.c_str(), "sealkit op/s", ops.c_str(), "ratio");
    for (const auto &[key, impls] : times_) {
        const auto at = [&](const std::string &impl) {
            const auto it = impls.find(impl);
            // Operations per second are the inverse of the stored seconds: 2 µs gives 500,000
            // op/s, and at 4,096 bytes that is 2,048 MB/s. 0 stands for no timing.
            return it != impls.end() && it->second > 0 ? 1 / it->second : 0.0;
        };
        const double bytes = double(key.second);
        const double ours = at("sealkit"), theirs = at(peer);
        if (theirs > 0)
            std::printf("%-12s %8ld %14.1f %16.1f %14.0f %16.0f %7.2fx\n", key.first.c_str(),
                        key.second, bytes * ours / 1e6, bytes * theirs / 1e6, ours, theirs,
                        ours / theirs);
        else if (first)  // the rows without any peer, once
            std::printf("%-12s %8ld %14.1f %16s %14.0f %16s %8s\n", key.first.c_str(), key.second,
                        bytes * ours / 1e6, "-", ours, "-", "-");
    }
}

void RatioReporter::Finalize()
{
    for (const auto &[peer, title] : peers_)
        printTable(peer, title);
    ConsoleReporter::Finalize();
}
