// Random generation at 32 B, 4 KiB and 1 MiB beside OpenSSL 3 in the same run:
//   DRBG  sealkit's SM4 CTR-DRBG (protected state) against OpenSSL's EVP_RAND "CTR-DRBG" with
//         SM4-CTR, neither with additional input; OpenSSL serves at most 64 KiB per request.
//   RBG   sealkit's rbg_gen_rand (fresh system bytes as additional input on every request, the
//         4 KiB pool) against OpenSSL's RAND_bytes (its default CTR-DRBG).
#include "RatioReporter.h"

#include "drbg.h"
#include "rbg.h"
#include "vlt_path.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// A 1 MiB buffer therefore takes 16 requests per iteration on the OpenSSL side of DRBG.
constexpr size_t kOpenSslMaxRequest = 65536;

void setBytes(benchmark::State &state, size_t len)
{
    // Feeds the library's bytes-per-second figure: 1,000 iterations of 4,096 bytes count as
    // 4,096,000. Both factors are widened first so that the product is computed in 64 bits.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(len));
}

void drbgSealkit(benchmark::State &state)
{
    const size_t len = size_t(state.range(0));
    std::vector<uint8_t> out(len), entropy(48, 0x5a);
    const uint8_t protection[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    auto inst = std::make_unique<drbg_ctx>();
    // The generator is set up once, outside the loop, so that the iterations time generation from
    // a running state and not the set-up.
    if (drbg_init(inst.get(), entropy.data(), entropy.size(), nullptr, 0, protection,
                  DRBG_MECH_SM4_CTR_DF) != DRBG_OK) {
        state.SkipWithError("drbg_init failed");
        return;
    }
    for (auto _ : state) {
        drbg_generate(inst.get(), out.data(), len, nullptr, 0);
        // Makes the compiler treat the buffer as used, so it cannot drop the work that fills it.
        benchmark::DoNotOptimize(out.data());
    }
    drbg_uninit(inst.get());
    setBytes(state, len);
}

void drbgOpenSsl(benchmark::State &state)
{
    const size_t len = size_t(state.range(0));
    std::vector<uint8_t> out(len);
    EVP_RAND *rand = EVP_RAND_fetch(nullptr, "CTR-DRBG", nullptr);
    EVP_RAND_CTX *ctx = EVP_RAND_CTX_new(rand, nullptr);
    // The context holds its own reference to the algorithm, so the fetched handle can be released
    // here. If the fetch found nothing, ctx is null and the check below catches it.
    EVP_RAND_free(rand);
    int useDf = 1;
    // A string length of 0 lets OpenSSL measure the cipher name itself. The array points at useDf,
    // so that variable has to live until the instantiate call has read it.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_CIPHER, const_cast<char *>("SM4-CTR"), 0),
        OSSL_PARAM_construct_int(OSSL_DRBG_PARAM_USE_DF, &useDf),
        OSSL_PARAM_construct_end(),
    };
    if (!ctx || EVP_RAND_instantiate(ctx, 128, 0, nullptr, 0, params) != 1) {
        EVP_RAND_CTX_free(ctx);
        state.SkipWithError("OpenSSL CTR-DRBG with SM4-CTR is not available");
        return;
    }
    for (auto _ : state) {
        for (size_t done = 0; done < len; done += kOpenSslMaxRequest) {
            // The last request takes what remains: 32 bytes go out in one request of 32, and 1 MiB
            // in 16 full ones.
            const size_t take = len - done < kOpenSslMaxRequest ? len - done : kOpenSslMaxRequest;
            EVP_RAND_generate(ctx, out.data() + done, take, 128, 0, nullptr, 0);
        }
        benchmark::DoNotOptimize(out.data());
    }
    EVP_RAND_CTX_free(ctx);
    setBytes(state, len);
}

void rbgSealkit(benchmark::State &state)
{
    const size_t len = size_t(state.range(0));
    std::vector<uint8_t> out(len);
    for (auto _ : state) {
        // The result is checked inside the loop, and after SkipWithError the loop has to be left
        // by hand. The run is then reported as an error and gives no timing.
        if (rbg_gen_rand(out.data(), uint32_t(len)) != RBG_OK) {
            state.SkipWithError("rbg_gen_rand failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state, len);
}

void rbgOpenSsl(benchmark::State &state)
{
    const size_t len = size_t(state.range(0));
    std::vector<uint8_t> out(len);
    for (auto _ : state) {
        RAND_bytes(out.data(), int(len));
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state, len);
}

void sizes(benchmark::internal::Benchmark *b)
{
    // The size becomes the last part of the benchmark name, as in "DRBG/sealkit/4096", and the
    // reporter pairs sides by it. Both sides of a pair therefore need the same sizes.
    b->Arg(32)->Arg(4096)->Arg(1 << 20);
}

// Starts the module's generator the way the card layer does, with its log in a scratch folder.
bool startGenerator(std::filesystem::path &scratch)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "sealkit-rbg-XXXXXX").string();
    // mkdtemp writes the final name over the X characters in place, which is why the pattern is a
    // modifiable string. The caller's path is set only once the folder exists.
    if (!mkdtemp(pattern.data()))
        return false;
    scratch = pattern;
    uint8_t entropy[32];
    uint32_t length = sizeof(entropy);
    // The order matters: the working path is set before the generator starts, and the context
    // exists before entropy is collected and handed to it. The first step to fail ends the chain.
    // length goes in as the buffer size and is passed on as the call left it.
    return vlt_set_working_path(scratch.c_str()) == 0 && init_rbg_context() == RBG_OK
           && rbg_get_entropy(entropy, &length) == RBG_OK
           && rbg_set_context(entropy, length) == RBG_OK;
}

} // namespace

// The part before the slash is the row and the part after it the side. "sealkit" and "openssl"
// have to match the names RatioReporter looks for, or the run is left out of the table.
BENCHMARK(drbgSealkit)->Name("DRBG/sealkit")->Apply(sizes);
BENCHMARK(drbgOpenSsl)->Name("DRBG/openssl")->Apply(sizes);
BENCHMARK(rbgSealkit)->Name("RBG/sealkit")->Apply(sizes);
BENCHMARK(rbgOpenSsl)->Name("RBG/openssl")->Apply(sizes);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::filesystem::path scratch;
    // This comes before any benchmark runs, because rbgSealkit draws from the generator started
    // here.
    if (!startGenerator(scratch)) {
        std::fprintf(stderr, "cannot start the random bit generator\n");
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    rbg_clean_context();
    release_rbg_context();
    std::error_code ignored;
    // The folder goes last, after the generator whose log it holds has been released. With the
    // error code argument a failed removal does not throw, and the exit status stays 0.
    std::filesystem::remove_all(scratch, ignored);
    return 0;
}
