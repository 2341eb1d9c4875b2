/*
 * Collects the time per call of every usable repetition while the normal console report goes on,
 * then prints one table of medians at the end. ReportRuns files each run under its operation and
 * argument, on sealkit's side or the peer's. Finalize reads what has gathered there, so it must
 * come after the last run.
 */
#include "MedianRatioReporter.h"

#include <algorithm>
#include <cstdio>

namespace {

// Takes a copy because it sorts. Nine values give the fifth; for 1, 2, 4 and 9 the result is 3.
double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t mid = v.size() / 2;
    return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

// Microseconds, with the precision that a time of that size deserves.
std::string micros(double seconds)
{
    char text[32];
    const double us = seconds * 1e6;
    // For example, 9.876 prints as 9.88, 123.46 as 123.5 and 12345.6 as 12346.
    std::snprintf(text, sizeof(text), us < 10 ? "%.2f" : us < 1000 ? "%.1f" : "%.0f", us);
    return text;
}

} // namespace

void MedianRatioReporter::ReportRuns(const std::vector<Run> &reports)
{
    ConsoleReporter::ReportRuns(reports);
    for (const Run &run : reports) {
        // Aggregate rows such as the mean are skipped too, or they would count as extra
        // repetitions.
        if (run.error_occurred || run.run_type != Run::RT_Iteration || run.iterations == 0)
            continue;
        // "<operation>/<side>" with the argument apart
        const std::string &name = run.run_name.function_name;
        const size_t slash = name.find('/');
        if (slash == std::string::npos || run.run_name.args.empty())
            continue;
        const std::string side = name.substr(slash + 1);
        if (side != "sealkit" && side != peer_)
            continue;
        const std::pair<std::string, long> key {name.substr(0, slash),
                                                std::stol(run.run_name.args)};
        Side &s = side == "sealkit" ? sides_[key].first : sides_[key].second;
        s.label = run.report_label;
        s.seconds.push_back(run.real_accumulated_time / double(run.iterations));
    }
}

void MedianRatioReporter::Finalize()
{
    const std::string theirs = title_ + " us";
    std::printf("\nMedian time per call; ratio = sealkit time / %s time\n", title_.c_str());
    std::printf("%-10s %8s  %-22s %-22s %11s %11s %7s\n", "operation", "bytes", "sealkit",
                title_.c_str(), "sealkit us", theirs.c_str(), "ratio");
    for (const auto &[key, pair] : sides_) {
        const auto &[ours, peer] = pair;
        // An operation needs times from both sides, so one that was skipped on either side gets no
        // row.
        if (ours.seconds.empty() || peer.seconds.empty())
            continue;
        const double a = median(ours.seconds), b = median(peer.seconds);
        // Argument 0 stands for an operation without a size and prints as a dash.
        const std::string bytes = key.second ? std::to_string(key.second) : "-";
        std::printf("%-10s %8s  %-22s %-22s %11s %11s %6.2fx\n", key.first.c_str(), bytes.c_str(),
                    ours.label.c_str(), peer.label.c_str(), micros(a).c_str(),
                    micros(b).c_str(), a / b);
    }
    ConsoleReporter::Finalize();
}
