// What the sealkit benchmarks share: the flags a run takes unless the command line says
// otherwise, the parts of a run's name "<algorithm>/<side>/<bytes>", and the bytes they
// encrypt or hash. Called on the benchmark's main thread; a name of another shape is no run
// to tabulate (nullopt), never an error.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class BenchRun {
public:
    // A finished iteration run named "<algorithm>/<side>/<bytes>".
    struct Timed {
        std::string algorithm;
        std::string side;
        long bytes = 0;
        double secondsPerIteration = 0;
    };

    // argv with best-of-five interleaved repetitions ahead of the caller's flags, which win.
    static std::vector<char *> withDefaultFlags(int argc, char **argv);
    // Hands args to the benchmark library; false when it names a flag the library lacks.
    static bool initialize(std::vector<char *> &args);
    // Prints the load average, named by when: figures mean little without it.
    static void printLoad(const char *when);
    static std::optional<Timed> timed(const benchmark::BenchmarkReporter::Run &run);
    // len bytes of a fixed pattern.
    static std::vector<uint8_t> input(size_t len);
    // Counts len bytes for each iteration the state ran.
    static void setBytes(benchmark::State &state, size_t len);
};
