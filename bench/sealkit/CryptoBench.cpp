// Throughput of sealkit's SM3 and SM4 modes beside OpenSSL 3's (EVP) and, for SM4, libgcrypt's in
// the same run, at 64 B, 1 KiB and 16 KiB, plus ZUC 128-EEA3 / 128-EIA3 on their own. Contexts
// are set up once, outside the timed loop, on every side. The SM4 path in use and the load
// average before and after the run are printed with the figures.
#include "BenchRun.h"
#include "RatioReporter.h"

#include "sm3.h"
#include "sm4.h"
#include "sm4_path.h"
#include "zuc.h"

#include <gcrypt.h>
#include <openssl/evp.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const uint8_t kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                          0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
// Used by every SM4 side that takes an IV, so that the libraries work on the same key, IV and
// input.
const uint8_t kIv[16] = {};

void sm3Sealkit(benchmark::State &state)
{
    const size_t len = size_t(state.range(0));
    const auto data = BenchRun::input(len);
    uint8_t digest[32];
    for (auto _ : state) {
        sm3_digest(data.data(), len, digest);
        // Nothing reads the digest, so without this the compiler could drop work whose result is
        // unused.
        benchmark::DoNotOptimize(digest);
    }
    BenchRun::setBytes(state, len);
}

void sm3OpenSsl(benchmark::State &state)
{
    const size_t len = size_t(state.range(0));
    const auto data = BenchRun::input(len);
    // Fetched once, outside the loop: a fetch looks the algorithm up by name among the providers,
    // and that cost would weigh most on the 64-byte input.
    EVP_MD *md = EVP_MD_fetch(nullptr, "SM3", nullptr);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int out = 0;
    for (auto _ : state) {
        // A finalised context accepts no more data, so each message starts with an init of its
        // own, and that init is part of the measured time.
        EVP_DigestInit_ex2(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, data.data(), len);
        EVP_DigestFinal_ex(ctx, digest, &out);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    BenchRun::setBytes(state, len);
}

enum class Mode { Ecb, Cbc, CbcDecrypt, Ctr, Ofb };

// Both CBC directions map to one name because OpenSSL takes the direction as a separate argument
// of the init call.
const char *evpName(Mode mode)
{
    switch (mode) {
    case Mode::Ecb: return "SM4-ECB";
    case Mode::Cbc:
    case Mode::CbcDecrypt: return "SM4-CBC";
    case Mode::Ctr: return "SM4-CTR";
    case Mode::Ofb: return "SM4-OFB";
    }
    return nullptr;
}

int gcryptMode(Mode mode)
{
    switch (mode) {
    case Mode::Ecb: return GCRY_CIPHER_MODE_ECB;
    case Mode::Cbc:
    case Mode::CbcDecrypt: return GCRY_CIPHER_MODE_CBC;
    case Mode::Ctr: return GCRY_CIPHER_MODE_CTR;
    case Mode::Ofb: return GCRY_CIPHER_MODE_OFB;
    }
    return 0;
}

template <Mode mode>
void sm4Sealkit(benchmark::State &state)
{
    const size_t len = size_t(state.range(0));
    const auto data = BenchRun::input(len);
    std::vector<uint8_t> out(len);
    sm4_context *ctx = sm4_init(kKey);
    // Both IV setters run whatever the mode is, so the setup needs no case for each mode. They run
    // once, and the loop never sets an IV again.
    sm4_set_iv(ctx, kIv);
    sm4_ctr_set_iv(ctx, kIv);
    for (auto _ : state) {
        switch (mode) {
        case Mode::Ecb: sm4_ecb_encrypt(ctx, data.data(), len, out.data()); break;
        case Mode::Cbc: sm4_cbc_encrypt(ctx, data.data(), len, out.data()); break;
        case Mode::CbcDecrypt: sm4_cbc_decrypt(ctx, data.data(), len, out.data()); break;
        case Mode::Ctr: sm4_ctr_crypt(ctx, data.data(), len, out.data()); break;
        case Mode::Ofb: sm4_ofb_encrypt(ctx, data.data(), len, out.data()); break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    sm4_free(ctx);
    BenchRun::setBytes(state, len);
}

template <Mode mode>
void sm4OpenSsl(benchmark::State &state)
{
    const size_t len = size_t(state.range(0));
    const auto data = BenchRun::input(len);
    // An EVP update may write up to one block more than it was given, hence the 16 spare bytes.
    std::vector<uint8_t> out(len + 16);
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, evpName(mode), nullptr);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // The fifth argument is the direction: 0 for CbcDecrypt, 1 for the other modes. ECB has no IV
    // and gets a null pointer.
    EVP_CipherInit_ex2(ctx, cipher, kKey, mode == Mode::Ecb ? nullptr : kIv, mode != Mode::CbcDecrypt, nullptr);
    // With padding on, a decrypting update holds back its last block. With it off, and lengths of
    // whole blocks, each update puts out exactly len bytes and no final call is needed.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int outLen = 0;
    for (auto _ : state) {
        // The context is not reset between iterations: the chaining value or counter carries on,
        // so the loop measures one long stream instead of many separate messages.
        EVP_CipherUpdate(ctx, out.data(), &outLen, data.data(), int(len));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    BenchRun::setBytes(state, len);
}

template <Mode mode>
void sm4Gcrypt(benchmark::State &state)
{
    const size_t len = size_t(state.range(0));
    const auto data = BenchRun::input(len);
    std::vector<uint8_t> out(len);
    gcry_cipher_hd_t h = nullptr;
    // A libgcrypt built without SM4 fails here. The benchmark is then marked as skipped and
    // returns before the loop, while the other sides still run.
    if (gcry_cipher_open(&h, GCRY_CIPHER_SM4, gcryptMode(mode), 0) != 0) {
        state.SkipWithError("libgcrypt has no SM4");
        return;
    }
    gcry_cipher_setkey(h, kKey, sizeof(kKey));
    // libgcrypt sets the CTR counter block through a call of its own. CBC and OFB take an ordinary
    // IV, and ECB takes neither.
    if (mode == Mode::Ctr)
        gcry_cipher_setctr(h, kIv, sizeof(kIv));
    else if (mode != Mode::Ecb)
        gcry_cipher_setiv(h, kIv, sizeof(kIv));
    for (auto _ : state) {
        if (mode == Mode::CbcDecrypt)
            gcry_cipher_decrypt(h, out.data(), len, data.data(), len);
        else
            gcry_cipher_encrypt(h, out.data(), len, data.data(), len);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    gcry_cipher_close(h);
    BenchRun::setBytes(state, len);
}

// 128-EEA3 keeps one stream going across iterations, as a session would.
void eea3Sealkit(benchmark::State &state)
{
    const size_t len = size_t(state.range(0));
    const auto data = BenchRun::input(len);
    std::vector<uint8_t> out(len);
    zuc_state *st = eea3_init(kKey, 0x12345678, 5, 1);
    for (auto _ : state) {
        // The length is counted in bits, so 64 bytes are passed as 512.
        eea3_process(st, data.data(), len * 8, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    eea3_free(st);
    BenchRun::setBytes(state, len);
}

void eia3Sealkit(benchmark::State &state)
{
    const size_t len = size_t(state.range(0));
    const auto data = BenchRun::input(len);
    uint8_t mac[4];
    for (auto _ : state) {
        // The key goes in with each call and no context is held here, so any key setup falls
        // inside the measured time, unlike eea3Sealkit, which does its init before the loop.
        eia3_mac(kKey, 0x12345678, 5, 1, data.data(), len * 8, mac);
        benchmark::DoNotOptimize(mac);
    }
    BenchRun::setBytes(state, len);
}

// Each size is a whole number of 16-byte blocks (4, 64 and 1024), which the ECB and CBC runs rely
// on because they use no padding. A size such as 100 would break them.
void sizes(benchmark::internal::Benchmark *b) { b->Arg(64)->Arg(1024)->Arg(16384); }

} // namespace

BENCHMARK(sm3Sealkit)->Name("SM3/sealkit")->Apply(sizes);
BENCHMARK(sm3OpenSsl)->Name("SM3/openssl")->Apply(sizes);
// The string literals join at compile time, so "SM4-CTR" becomes "SM4-CTR/sealkit", and the
// library appends the size, as in "SM4-CTR/sealkit/64". That is the shape BenchRun::timed splits.
// The last line leaves out its semicolon, since each use supplies one.
#define SM4_BENCH(mode, name)                                                                    \
    BENCHMARK_TEMPLATE(sm4Sealkit, mode)->Name(name "/sealkit")->Apply(sizes);                  \
    BENCHMARK_TEMPLATE(sm4OpenSsl, mode)->Name(name "/openssl")->Apply(sizes);                  \
    BENCHMARK_TEMPLATE(sm4Gcrypt, mode)->Name(name "/libgcrypt")->Apply(sizes)
SM4_BENCH(Mode::Ecb, "SM4-ECB");
SM4_BENCH(Mode::Ctr, "SM4-CTR");
SM4_BENCH(Mode::CbcDecrypt, "SM4-CBC-DEC");
SM4_BENCH(Mode::Cbc, "SM4-CBC");
SM4_BENCH(Mode::Ofb, "SM4-OFB");
BENCHMARK(eea3Sealkit)->Name("EEA3/sealkit")->Apply(sizes);
BENCHMARK(eia3Sealkit)->Name("EIA3/sealkit")->Apply(sizes);

// --sm4-path=NAME runs SM4 on that path (when this processor has it) instead of the best one.
bool choosePath(std::vector<char *> &args)
{
    const std::string flag = "--sm4-path=";
    for (auto it = args.begin(); it != args.end(); ++it) {
        const std::string arg = *it;
        if (arg.compare(0, flag.size(), flag) != 0)
            continue;
        size_t count = 0;
        const sm4_path *const *paths = sm4_paths(&count);
        // A path is switched to only when its name matches and the processor has it. Otherwise the
        // current path stays, and the comparison below tells the caller that the request was not
        // met.
        for (size_t i = 0; i < count; ++i)
            if (arg.substr(flag.size()) == paths[i]->name && paths[i]->available())
                sm4_use_path(paths[i]);
        // The library does not know this flag and would report it as unrecognized, so it has to
        // go. Erasing invalidates the iterator, so the function returns at once and works on arg,
        // which is a copy.
        args.erase(it);
        return arg.substr(flag.size()) == sm4_current_path().name;
    }
    return true;
}

int main(int argc, char **argv)
{
    // Best of several interleaved repetitions by default; flags given on the command line win.
    std::vector<char *> args = BenchRun::withDefaultFlags(argc, argv);
    if (!choosePath(args)) {
        std::fprintf(stderr, "no such SM4 path on this processor\n");
        return 1;
    }
    // Comes after choosePath has taken its own flag out; any flag still unknown here ends the
    // program.
    if (!BenchRun::initialize(args))
        return 1;
    // libgcrypt requires this call before any other; it also initialises the library. With a null
    // argument it checks no minimum version and just returns the version string.
    if (!gcry_check_version(nullptr))
        return 1;
    // No secure memory is set aside, and only after that is initialisation declared finished,
    // which is the order libgcrypt asks for.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    // The figures mean little without the path they were taken on.
    std::printf("SM4 path: %s; libgcrypt %s\n", sm4_current_path().name, gcry_check_version(nullptr));
    BenchRun::printLoad("at the start");
    // The first word of each pair is spelled like the side in the registered names.
    RatioReporter reporter({{"openssl", "OpenSSL"}, {"libgcrypt", "libgcrypt"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchRun::printLoad("at the end");
    benchmark::Shutdown();
    return 0;
}
