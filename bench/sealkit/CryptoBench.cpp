// Throughput of sealkit's SM3 and SM4 modes beside OpenSSL 3's (EVP) in the same run, at 64 B,
// 1 KiB and 16 KiB, plus ZUC 128-EEA3 / 128-EIA3 on their own. Contexts are set up once, outside
// the timed loop, on both sides.
#include "RatioReporter.h"

#include "sm3.h"
#include "sm4.h"
#include "zuc.h"

#include <openssl/evp.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

const uint8_t kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                          0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
const uint8_t kIv[16] = {};

std::vector<uint8_t> input(size_t len)
{
    std::vector<uint8_t> v(len);
    for (size_t i = 0; i < len; ++i)
        v[i] = uint8_t(i * 31 + 7);
    return v;
}

void setBytes(benchmark::State &state, size_t len)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(len));
}

void sm3Sealkit(benchmark::State &state)
{
    const size_t len = size_t(state.range(0));
    const auto data = input(len);
    uint8_t digest[32];
    for (auto _ : state) {
        sm3_digest(data.data(), len, digest);
        benchmark::DoNotOptimize(digest);
    }
    setBytes(state, len);
}

void sm3OpenSsl(benchmark::State &state)
{
    const size_t len = size_t(state.range(0));
    const auto data = input(len);
    EVP_MD *md = EVP_MD_fetch(nullptr, "SM3", nullptr);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int out = 0;
    for (auto _ : state) {
        EVP_DigestInit_ex2(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, data.data(), len);
        EVP_DigestFinal_ex(ctx, digest, &out);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    setBytes(state, len);
}

enum class Mode { Ecb, Cbc, Ctr, Ofb };

const char *evpName(Mode mode)
{
    switch (mode) {
    case Mode::Ecb: return "SM4-ECB";
    case Mode::Cbc: return "SM4-CBC";
    case Mode::Ctr: return "SM4-CTR";
    case Mode::Ofb: return "SM4-OFB";
    }
    return nullptr;
}

template <Mode mode>
void sm4Sealkit(benchmark::State &state)
{
    const size_t len = size_t(state.range(0));
    const auto data = input(len);
    std::vector<uint8_t> out(len);
    sm4_context *ctx = sm4_init(kKey);
    sm4_set_iv(ctx, kIv);
    sm4_ctr_set_iv(ctx, kIv);
    for (auto _ : state) {
        switch (mode) {
        case Mode::Ecb: sm4_ecb_encrypt(ctx, data.data(), len, out.data()); break;
        case Mode::Cbc: sm4_cbc_encrypt(ctx, data.data(), len, out.data()); break;
        case Mode::Ctr: sm4_ctr_crypt(ctx, data.data(), len, out.data()); break;
        case Mode::Ofb: sm4_ofb_encrypt(ctx, data.data(), len, out.data()); break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    sm4_free(ctx);
    setBytes(state, len);
}

template <Mode mode>
void sm4OpenSsl(benchmark::State &state)
{
    const size_t len = size_t(state.range(0));
    const auto data = input(len);
    std::vector<uint8_t> out(len + 16);
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, evpName(mode), nullptr);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex2(ctx, cipher, kKey, mode == Mode::Ecb ? nullptr : kIv, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int outLen = 0;
    for (auto _ : state) {
        EVP_EncryptUpdate(ctx, out.data(), &outLen, data.data(), int(len));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    setBytes(state, len);
}

// 128-EEA3 keeps one stream going across iterations, as a session would.
void eea3Sealkit(benchmark::State &state)
{
    const size_t len = size_t(state.range(0));
    const auto data = input(len);
    std::vector<uint8_t> out(len);
    zuc_state *st = eea3_init(kKey, 0x12345678, 5, 1);
    for (auto _ : state) {
        eea3_process(st, data.data(), len * 8, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    eea3_free(st);
    setBytes(state, len);
}

void eia3Sealkit(benchmark::State &state)
{
    const size_t len = size_t(state.range(0));
    const auto data = input(len);
    uint8_t mac[4];
    for (auto _ : state) {
        eia3_mac(kKey, 0x12345678, 5, 1, data.data(), len * 8, mac);
        benchmark::DoNotOptimize(mac);
    }
    setBytes(state, len);
}

void sizes(benchmark::internal::Benchmark *b) { b->Arg(64)->Arg(1024)->Arg(16384); }

} // namespace

BENCHMARK(sm3Sealkit)->Name("SM3/sealkit")->Apply(sizes);
BENCHMARK(sm3OpenSsl)->Name("SM3/openssl")->Apply(sizes);
BENCHMARK_TEMPLATE(sm4Sealkit, Mode::Ecb)->Name("SM4-ECB/sealkit")->Apply(sizes);
BENCHMARK_TEMPLATE(sm4OpenSsl, Mode::Ecb)->Name("SM4-ECB/openssl")->Apply(sizes);
BENCHMARK_TEMPLATE(sm4Sealkit, Mode::Cbc)->Name("SM4-CBC/sealkit")->Apply(sizes);
BENCHMARK_TEMPLATE(sm4OpenSsl, Mode::Cbc)->Name("SM4-CBC/openssl")->Apply(sizes);
BENCHMARK_TEMPLATE(sm4Sealkit, Mode::Ctr)->Name("SM4-CTR/sealkit")->Apply(sizes);
BENCHMARK_TEMPLATE(sm4OpenSsl, Mode::Ctr)->Name("SM4-CTR/openssl")->Apply(sizes);
BENCHMARK_TEMPLATE(sm4Sealkit, Mode::Ofb)->Name("SM4-OFB/sealkit")->Apply(sizes);
BENCHMARK_TEMPLATE(sm4OpenSsl, Mode::Ofb)->Name("SM4-OFB/openssl")->Apply(sizes);
BENCHMARK(eea3Sealkit)->Name("EEA3/sealkit")->Apply(sizes);
BENCHMARK(eia3Sealkit)->Name("EIA3/sealkit")->Apply(sizes);

int main(int argc, char **argv)
{
    // Best of several interleaved repetitions by default; flags given on the command line win.
    std::vector<char *> args = {argv[0], const_cast<char *>("--benchmark_repetitions=5"),
                                const_cast<char *>("--benchmark_enable_random_interleaving=true")};
    args.insert(args.end(), argv + 1, argv + argc);
    argc = int(args.size());
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
