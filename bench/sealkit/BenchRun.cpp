/*
 * Merges a run's default flags with the caller's, hands them to the benchmark library and takes
 * finished runs apart for a table. The merged vector goes from withDefaultFlags to initialize,
 * where the library strips the flags it knows; later each reported run is reduced to its name
 * parts and its time per iteration. No state is kept between calls.
 */
#include "BenchRun.h"

#include <cstdio>
#include <fstream>

std::vector<char *> BenchRun::withDefaultFlags(int argc, char **argv)
{
    std::vector<char *> args = {argv[0], const_cast<char *>("--benchmark_repetitions=5"),
                                const_cast<char *>("--benchmark_enable_random_interleaving=true")};
    // The caller's flags follow the defaults because the library parses in order and a later value
    // replaces an earlier one.
    args.insert(args.end(), argv + 1, argv + argc);
    return args;
}

bool BenchRun::initialize(std::vector<char *> &args)
{
    int argc = int(args.size());
    // Initialize removes the flags it knows and lowers argc, so whatever remains after the program
    // name is unknown.
    benchmark::Initialize(&argc, args.data());
    return !benchmark::ReportUnrecognizedArguments(argc, args.data());
}

void BenchRun::printLoad(const char *when)
{
    std::string load;
    std::getline(std::ifstream("/proc/loadavg"), load);
    std::printf("load average (1, 5, 15 min) %s: %s\n", when, load.c_str());
}

std::optional<BenchRun::Timed> BenchRun::timed(const benchmark::BenchmarkReporter::Run &run)
{
    using Run = benchmark::BenchmarkReporter::Run;
    if (run.error_occurred || run.run_type != Run::RT_Iteration || run.iterations == 0)
        return std::nullopt;
    // In "SM4-CBC/openssl/1024" the slashes stand at 7 and 15, which gives "SM4-CBC", "openssl"
    // and 1024.
    const std::string name = run.benchmark_name();
    const size_t first = name.find('/');
    const size_t second = name.find('/', first + 1);
    if (first == std::string::npos || second == std::string::npos)
        return std::nullopt;
    Timed timed;
    timed.algorithm = name.substr(0, first);
    timed.side = name.substr(first + 1, second - first - 1);
    timed.bytes = std::stol(name.substr(second + 1));
    timed.secondsPerIteration = run.real_accumulated_time / double(run.iterations);
    return timed;
}

std::vector<uint8_t> BenchRun::input(size_t len)
{
    std::vector<uint8_t> v(len);
    for (size_t i = 0; i < len; ++i)
        v[i] = uint8_t(i * 31 + 7);
    return v;
}

void BenchRun::setBytes(benchmark::State &state, size_t len)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(len));
}
