// The main of a libFuzzer target where libFuzzer is not at hand (GCC builds): the target runs
// once on each file named on the command line, then on `-runs=N` inputs (1000 unless given)
// drawn from a generator seeded with `-seed=S` (1 unless given), each of random length up to
// `-max_len=L` (4096) and random bytes, stopping early after `-max_total_time=T` seconds when
// given. The flags are libFuzzer's, so one command line serves both builds; its other flags are
// ignored. Exits 0 when every input returned; a fault in the
// target ends the process as it would end any program.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

bool flag(const char *argument, const char *name, unsigned long long *value)
{
    const size_t length = std::strlen(name);
    if (std::strncmp(argument, name, length) != 0)
        return false;
    *value = std::strtoull(argument + length, nullptr, 10);
    return true;
}

void runFile(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::printf("Running: %s\n", path);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

} // namespace

int main(int argc, char **argv)
{
    unsigned long long runs = 1000, seed = 1, maxLength = 4096, maxSeconds = 0;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '-')
            runFile(argv[i]);
        else if (!flag(argv[i], "-runs=", &runs) && !flag(argv[i], "-seed=", &seed)
                 && !flag(argv[i], "-max_len=", &maxLength))
            flag(argv[i], "-max_total_time=", &maxSeconds);
    }
    std::mt19937_64 random(seed);
    std::vector<uint8_t> input;
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds(maxSeconds);
    unsigned long long run = 0;
    for (; run < runs && (!maxSeconds || std::chrono::steady_clock::now() < deadline); ++run) {
        input.resize(maxLength ? random() % (maxLength + 1) : 0);
        for (uint8_t &byte : input)
            byte = static_cast<uint8_t>(random());
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("Done %llu runs in %lld second(s)\n", run, static_cast<long long>(seconds));
    return 0;
}
