// ZUC 128-EEA3 and 128-EIA3 of sealkit beside the table-driven code it replaced and, where its
// package is installed, libipsec-mb, in one run. Every iteration handles one message from a fresh
// key set-up, as libipsec-mb's single-buffer calls do. sealkit runs on the path this processor
// gets ("sealkit") and on each path it can force. The load average is printed before and after.
#include "BenchRun.h"
#include "PeerTableReporter.h"
#include "ZucTableReference.h"

#include "zuc.h"

#include <benchmark/benchmark.h>

#if defined(ZUC_BENCH_IPSEC_MB)
#include <intel-ipsec-mb.h>
#endif

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

const uint8_t kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                          0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
constexpr uint32_t kCount = 0x12345678, kBearer = 5, kDirection = 1;

// The path a sealkit side runs on for its length, then back to the processor's own.
class PathChoice {
public:
    // A null path means no forcing: the run stays on the current path and counts as available. The
    // label shows the path in use beside the timing.
    PathChoice(benchmark::State &state, const zuc_path *path) : ok_(!path || zuc_use_path(*path))
    {
        if (!ok_)
            state.SkipWithError("path not available on this processor");
        state.SetLabel(zuc_path_name(zuc_current_path()));
    }
    // Also runs when a benchmark returns early, so a forced path does not carry over to the next
    // benchmark.
    ~PathChoice() { zuc_use_path(zuc_best_path()); }
    bool ok() const { return ok_; }

private:
    bool ok_;
};

// Serves four registrations: path is null for the "sealkit" side and points to a fixed path for
// the others.
void eea3Sealkit(benchmark::State &state, const zuc_path *path)
{
    const size_t len = size_t(state.range(0));
    const auto data = BenchRun::input(len);
    std::vector<uint8_t> out(len);
    // Has to stay a named object until the function ends; its destructor puts the path back after
    // the timed loop.
    const PathChoice choice(state, path);
    if (!choice.ok())
        return;
    for (auto _ : state) {
        zuc_state *st = eea3_init(kKey, kCount, kBearer, kDirection);
        // The length is given in bits, so 64 bytes are passed as 512. The state is created and
        // freed in each iteration, which makes the key set-up part of the time.
        eea3_process(st, data.data(), len * 8, out.data());
        eea3_free(st);
        benchmark::DoNotOptimize(out.data());
    }
    BenchRun::setBytes(state, len);
}

void eea3Table(benchmark::State &state)
{
    const size_t len = size_t(state.range(0));
    const auto data = BenchRun::input(len);
    std::vector<uint8_t> out(len);
    // The state is reused as storage, but eea3Init sets it up again for each message, as on the
    // sealkit side. The length below is in bytes here, not bits.
    zuc_state st;
    for (auto _ : state) {
        table_zuc::eea3Init(&st, kKey, kCount, kBearer, kDirection);
        table_zuc::eea3Bytes(&st, data.data(), len, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    BenchRun::setBytes(state, len);
}

void eia3Sealkit(benchmark::State &state)
{
    const size_t len = size_t(state.range(0));
    const auto data = BenchRun::input(len);
    uint8_t mac[4];
    // No path is forced here. The run uses the current one, which PathChoice sets back to the
    // processor's best after each EEA3 run, and the label records which it was.
    state.SetLabel(zuc_path_name(zuc_current_path()));
    for (auto _ : state) {
        eia3_mac(kKey, kCount, kBearer, kDirection, data.data(), len * 8, mac);
        benchmark::DoNotOptimize(mac);
    }
    BenchRun::setBytes(state, len);
}

#if defined(ZUC_BENCH_IPSEC_MB)
// Its single-buffer calls take at most 8188 bytes: longer inputs go as messages of 4 KiB.
constexpr size_t kIpsecMbLongest = 8188, kIpsecMbPiece = 4096;

// Returns the length of each call: 64 and 1,024 go through whole, while 16,384 becomes four
// messages of 4,096. The callers pass this length for every piece, so a longer input has to be a
// multiple of 4,096.
size_t ipsecMbPiece(benchmark::State &state, size_t len)
{
    if (len <= kIpsecMbLongest)
        return len;
    state.SetLabel("4 KiB messages");
    return kIpsecMbPiece;
}

IMB_MGR *ipsecMb()
{
    // Allocated and initialised on the first call, then shared by both benchmarks. It stays null
    // if the allocation fails, which the callers check.
    static IMB_MGR *manager = [] {
        IMB_MGR *m = alloc_mb_mgr(0);
        if (m)
            init_mb_mgr_auto(m, nullptr);
        return m;
    }();
    return manager;
}

void eea3IpsecMb(benchmark::State &state)
{
    const size_t len = size_t(state.range(0));
    const auto data = BenchRun::input(len);
    std::vector<uint8_t> out(len);
    uint8_t iv[16];
    IMB_MGR *m = ipsecMb();
    // The IV depends only on the fixed count, bearer and direction, so it is made once outside the
    // timed loop.
    if (!m || zuc_eea3_iv_gen(kCount, kBearer, kDirection, iv) != 0) {
        state.SkipWithError("libipsec-mb did not start");
        return;
    }
    const size_t piece = ipsecMbPiece(state, len);
    for (auto _ : state) {
        // Each piece starts from the same key and IV, so the output for 16,384 bytes is not that
        // of one long message. The set-up is paid four times there, which the label makes visible.
        for (size_t at = 0; at < len; at += piece)
            IMB_ZUC_EEA3_1_BUFFER(m, kKey, iv, data.data() + at, out.data() + at, uint32_t(piece));
        benchmark::DoNotOptimize(out.data());
    }
    // The single-buffer calls return nothing, so the manager's error state is read once after the
    // loop. An error turns the timing into a failed run.
    if (imb_get_errno(m) != 0)
        state.SkipWithError(imb_get_strerror(imb_get_errno(m)));
    BenchRun::setBytes(state, len);
}

void eia3IpsecMb(benchmark::State &state)
{
    const size_t len = size_t(state.range(0));
    const auto data = BenchRun::input(len);
    uint8_t iv[16];
    uint32_t tag = 0;
    IMB_MGR *m = ipsecMb();
    if (!m || zuc_eia3_iv_gen(kCount, kBearer, kDirection, iv) != 0) {
        state.SkipWithError("libipsec-mb did not start");
        return;
    }
    const size_t piece = ipsecMbPiece(state, len);
    for (auto _ : state) {
        // This call takes its length in bits, unlike the EEA3 one: 4,096 bytes are passed as
        // 32,768. tag is overwritten by each piece, so the last one's remains.
        for (size_t at = 0; at < len; at += piece)
            IMB_ZUC_EIA3_1_BUFFER(m, kKey, iv, data.data() + at, uint32_t(piece * 8), &tag);
        benchmark::DoNotOptimize(tag);
    }
    if (imb_get_errno(m) != 0)
        state.SkipWithError(imb_get_strerror(imb_get_errno(m)));
    BenchRun::setBytes(state, len);
}
#endif

// Shared by all registrations so that each size has a row in which the sides can be compared.
void sizes(benchmark::internal::Benchmark *b) { b->Arg(64)->Arg(1024)->Arg(16384); }

// Kept at namespace scope because the registrations below store their addresses and the benchmarks
// read them later, from main.
const zuc_path kPortable = zuc_path::portable, kAesNi = zuc_path::aesni, kGfni = zuc_path::gfni;

} // namespace

// The part after the slash is the column name and has to match the list given to PeerTableReporter
// in main. The second macro argument only names the capture, and Name replaces the resulting
// title.
BENCHMARK_CAPTURE(eea3Sealkit, best, nullptr)->Name("EEA3/sealkit")->Apply(sizes);
BENCHMARK_CAPTURE(eea3Sealkit, portable, &kPortable)->Name("EEA3/portable")->Apply(sizes);
BENCHMARK_CAPTURE(eea3Sealkit, aesni, &kAesNi)->Name("EEA3/aesni")->Apply(sizes);
BENCHMARK_CAPTURE(eea3Sealkit, gfni, &kGfni)->Name("EEA3/gfni")->Apply(sizes);
BENCHMARK(eea3Table)->Name("EEA3/table")->Apply(sizes);
BENCHMARK(eia3Sealkit)->Name("EIA3/sealkit")->Apply(sizes);
#if defined(ZUC_BENCH_IPSEC_MB)
BENCHMARK(eea3IpsecMb)->Name("EEA3/ipsec-mb")->Apply(sizes);
BENCHMARK(eia3IpsecMb)->Name("EIA3/ipsec-mb")->Apply(sizes);
#endif

int main(int argc, char **argv)
{
    // Best of several interleaved repetitions by default; flags given on the command line win.
    std::vector<char *> args = BenchRun::withDefaultFlags(argc, argv);
    if (!BenchRun::initialize(args))
        return 1;
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    char date[64];
    // gmtime gives the time in UTC, which is what the literal in the format claims.
    std::strftime(date, sizeof(date), "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    std::printf("%s, %u logical cores, ZUC path of this processor: %s\n", date,
                std::thread::hardware_concurrency(), zuc_path_name(zuc_best_path()));
    BenchRun::printLoad("at the start");
    // The "ipsec-mb" columns are there in every build and show dashes when the library was not
    // compiled in. EIA3 rows also have dashes for the portable, aesni, gfni and table sides, which
    // are registered for EEA3 only.
    PeerTableReporter reporter({"sealkit", "portable", "aesni", "gfni", "table", "ipsec-mb"},
                               {"table", "ipsec-mb"});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchRun::printLoad("at the end");
    benchmark::Shutdown();
    return 0;
}
