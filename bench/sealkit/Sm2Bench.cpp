// SM2 operations per second beside OpenSSL 3's SM2 (EVP) in the same run: key generation,
// signing and verifying a 32-byte digest, and encrypting and decrypting 32 and 1,024 bytes (the
// key stream and hashes grow with the length, the point work does not). Both sides
// draw their own random values (sealkit through rbg_gen_rand, as its callers do). Keys and
// contexts are made outside the timed loops. The report ends with a table of ratios.
#include "BenchRun.h"
#include "rbg.h"
#include "sm2.h"
#include "vlt_path.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Pairs "<operation>/sealkit" with "<operation>/openssl" and prints operations per second and
// their ratio; the fastest repetition of each side counts.
class OpsRatioReporter : public benchmark::ConsoleReporter {
public:
    // Can be called many times during a run; times_ keeps the best value per operation across the
    // calls.
    void ReportRuns(const std::vector<Run> &reports) override
    {
        ConsoleReporter::ReportRuns(reports);
        for (const Run &run : reports) {
            // Leaves out failed runs and aggregates such as mean or median, which would otherwise
            // compete with single repetitions. The test for zero iterations protects the division
            // below.
            if (run.error_occurred || run.run_type != Run::RT_Iteration || run.iterations == 0)
                continue;
            const std::string name = run.benchmark_name();
            const size_t slash = name.find('/');
            if (slash == std::string::npos)
                continue;
            // For "SM2-encrypt-32/sealkit" there is no second slash, so the count is very large
            // and substr stops at the end of the name, giving "sealkit". Had a further part
            // followed, it would be cut off.
            const std::string impl = name.substr(slash + 1, name.find('/', slash + 1) - slash - 1);
            // The accumulated time covers all iterations of the run, so 0.5 s over 1,000
            // iterations is 0.0005 s per operation.
            const double perOp = run.real_accumulated_time / double(run.iterations);
            auto &slot = times_[name.substr(0, slash)];
            // Any name other than "sealkit" lands in the second slot, so an operation can have
            // just these two sides. A third one would mix its times with OpenSSL's.
            double &best = impl == "sealkit" ? slot.first : slot.second;
            if (best == 0 || perOp < best)
                best = perOp;
        }
    }

    void Finalize() override
    {
        std::printf("\n%-17s %14s %14s %8s\n", "operation", "sealkit op/s", "OpenSSL op/s", "ratio");
        for (const auto &[op, times] : times_) {
            // A side that did not run still has 0 here and prints as 0 operations per second. The
            // ratio is guarded in the same way against division by zero.
            const double ours = times.first > 0 ? 1 / times.first : 0;
            const double theirs = times.second > 0 ? 1 / times.second : 0;
            std::printf("%-17s %14.0f %14.0f %7.2fx\n", op.c_str(), ours, theirs,
                        theirs > 0 ? ours / theirs : 0);
        }
        ConsoleReporter::Finalize();
    }

private:
    // sealkit first, OpenSSL second; a new entry starts as two zeros, which ReportRuns takes as no
    // timing yet.
    std::map<std::string, std::pair<double, double>> times_;  // seconds per operation
};

const Bytes kDigest(32, 0x5A);
constexpr size_t kShort = 32, kLong = 1024;
// Its length bounds the message sizes: a benchmark for more than kLong bytes would read past the
// end.
const Bytes kMessage(kLong, 0xA5);  // the first `size` bytes are encrypted

// What the sealkit benchmarks share: one context, one key pair, and a signature and ciphertexts
// made with it, which verifying and decrypting use as input.
struct SealkitKeys {
    ecc_context *ctx = nullptr;
    Bytes pub = Bytes(64), priv = Bytes(32), sig = Bytes(64);
    // Keyed by message length. Set-up fills the entries for kShort and kLong; looking up another
    // length with operator[] would yield an empty ciphertext.
    std::map<size_t, Bytes> cipher;
};

// Builds the keys on the first call and returns the same object afterwards. The random bit
// generator must be running by then, because the key pair and the nonce are drawn from it.
SealkitKeys &sealkit()
{
    static SealkitKeys keys = [] {
        SealkitKeys k;
        k.ctx = ECC_Init(nullptr);
        Bytes nonce(32);
        rbg_gen_rand(nonce.data(), 32);
        // The generator is passed as a callback, so ECC_GenerateKeyPair draws its own random
        // bytes. The steps are chained, so the signature is attempted only when there is a context
        // and a key pair.
        bool ok = k.ctx && ECC_GenerateKeyPair(k.ctx, k.pub.data(), k.priv.data(), rbg_gen_rand) == 1 &&
                  ECDSA_Signature(k.ctx, kDigest.data(), k.priv.data(), k.sig.data(), nonce.data()) == 1;
        for (size_t size : {kShort, kLong}) {
            Bytes &c = k.cipher[size];
            // The ciphertext is 96 bytes longer than the message: 128 bytes for 32 and 1,120 for
            // 1,024. encryptSealkit sizes its output by the same rule.
            c.resize(size + 96);
            ok = ok && ECES_Encryption(k.ctx, kMessage.data(), uint32_t(size), k.pub.data(), c.data(),
                                       nonce.data()) == 1;
        }
        if (!ok) {
            std::fprintf(stderr, "sealkit SM2 set-up failed\n");
            // Ends the whole program, since the sealkit benchmarks cannot run without these
            // values.
            std::exit(1);
        }
        return k;
    }();
    return keys;
}

struct OpenSslKeys {
    EVP_PKEY *key = nullptr;
    Bytes sig;
    std::map<size_t, Bytes> cipher;
};

// The OpenSSL counterpart of sealkit(), also built on the first call. It has its own key pair, so
// signatures and ciphertexts cannot be exchanged between the two sides.
OpenSslKeys &openssl()
{
    static OpenSslKeys keys = [] {
        OpenSslKeys k;
        EVP_PKEY_CTX *gen = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
        bool ok = gen && EVP_PKEY_keygen_init(gen) == 1 && EVP_PKEY_generate(gen, &k.key) == 1;
        EVP_PKEY_CTX_free(gen);
        // The generation context cannot sign or encrypt, so a second one is made from the finished
        // key. It stays null if generation failed, and the checks below then skip the remaining
        // steps.
        EVP_PKEY_CTX *ctx = ok ? EVP_PKEY_CTX_new_from_pkey(nullptr, k.key, nullptr) : nullptr;
        size_t len = 0;
        ok = ctx && EVP_PKEY_sign_init(ctx) == 1 &&
             EVP_PKEY_sign(ctx, nullptr, &len, kDigest.data(), 32) == 1;
        k.sig.resize(len);
        ok = ok && EVP_PKEY_sign(ctx, k.sig.data(), &len, kDigest.data(), 32) == 1;
        // The DER signature can be shorter than the reported maximum because its integers vary in
        // length. The second resize trims the buffer to what was written, as verification needs
        // the exact length.
        k.sig.resize(len);
        // The same context moves from signing to encrypting; initialising it again replaces the
        // earlier operation.
        ok = ok && EVP_PKEY_encrypt_init(ctx) == 1;
        for (size_t size : {kShort, kLong}) {
            Bytes &c = k.cipher[size];
            // The same two steps as for the signature: ask for the maximum, encrypt, then trim.
            // The DER ciphertext varies in length too, and decryptions are given its exact size.
            ok = ok && EVP_PKEY_encrypt(ctx, nullptr, &len, kMessage.data(), size) == 1;
            c.resize(len);
            ok = ok && EVP_PKEY_encrypt(ctx, c.data(), &len, kMessage.data(), size) == 1;
            c.resize(len);
        }
        EVP_PKEY_CTX_free(ctx);
        if (!ok) {
            std::fprintf(stderr, "OpenSSL SM2 set-up failed\n");
            std::exit(1);
        }
        return k;
    }();
    return keys;
}

// Returns void so that a benchmark can report the error and leave its loop in one return
// statement.
void fail(benchmark::State &state, const char *what) { state.SkipWithError(what); }

void keygenSealkit(benchmark::State &state)
{
    Bytes pub(64), priv(32);
    for (auto _ : state) {
        if (ECC_GenerateKeyPair(sealkit().ctx, pub.data(), priv.data(), rbg_gen_rand) != 1)
            return fail(state, "ECC_GenerateKeyPair");
    }
}

void keygenOpenSsl(benchmark::State &state)
{
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    EVP_PKEY_keygen_init(ctx);
    for (auto _ : state) {
        // Reset to null on each round, because EVP_PKEY_generate creates a new key only when given
        // a null pointer. Freeing the key is part of the timed work.
        EVP_PKEY *key = nullptr;
        if (EVP_PKEY_generate(ctx, &key) != 1)
            return fail(state, "EVP_PKEY_generate");
        EVP_PKEY_free(key);
    }
    EVP_PKEY_CTX_free(ctx);
}

void signSealkit(benchmark::State &state)
{
    // Fetched before the loop so that a first call, which builds the keys, is not timed here.
    SealkitKeys &k = sealkit();
    Bytes sig(64), nonce(32);
    for (auto _ : state) {
        // A fresh nonce is drawn inside the timed loop, since ECDSA_Signature takes it from the
        // caller while OpenSSL draws its own within the call. This way both sides pay for their
        // random values.
        if (rbg_gen_rand(nonce.data(), 32) != RBG_OK ||
            ECDSA_Signature(k.ctx, kDigest.data(), k.priv.data(), sig.data(), nonce.data()) != 1)
            return fail(state, "ECDSA_Signature");
    }
}

void verifySealkit(benchmark::State &state)
{
    SealkitKeys &k = sealkit();
    for (auto _ : state) {
        // Checks the signature made during set-up over the same digest, so anything but 1 is a
        // failure and ends the run.
        if (ECDSA_Verification(k.ctx, kDigest.data(), k.pub.data(), k.sig.data()) != 1)
            return fail(state, "ECDSA_Verification");
    }
}

// size has to be at most kLong, the length of kMessage. As in signSealkit, the nonce is drawn
// within the timed loop.
template <size_t size>
void encryptSealkit(benchmark::State &state)
{
    SealkitKeys &k = sealkit();
    Bytes out(size + 96), nonce(32);
    for (auto _ : state) {
        if (rbg_gen_rand(nonce.data(), 32) != RBG_OK ||
            ECES_Encryption(k.ctx, kMessage.data(), uint32_t(size), k.pub.data(), out.data(), nonce.data()) != 1)
            return fail(state, "ECES_Encryption");
    }
}

// Decrypts the ciphertext prepared by sealkit(), so size has to be kShort or kLong. Only success
// is checked; the plaintext is not compared with kMessage.
template <size_t size>
void decryptSealkit(benchmark::State &state)
{
    SealkitKeys &k = sealkit();
    const Bytes &cipher = k.cipher[size];
    Bytes out(size);
    for (auto _ : state) {
        if (ECES_Decryption(k.ctx, cipher.data(), uint32_t(cipher.size()), k.priv.data(), out.data()) != 1)
            return fail(state, "ECES_Decryption");
    }
}

enum class Op { Sign, Verify, Encrypt, Decrypt };

// One EVP_PKEY_CTX per run, initialised once, as a caller doing many operations would keep it.
template <Op op, size_t size = kShort>
void opOpenSsl(benchmark::State &state)
{
    OpenSslKeys &k = openssl();
    // Used by Decrypt alone. Sign and Verify leave size at its default, so the lookup finds an
    // existing entry for them as well.
    const Bytes &cipher = k.cipher[size];
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, k.key, nullptr);
    const int init = op == Op::Sign     ? EVP_PKEY_sign_init(ctx)
                     : op == Op::Verify ? EVP_PKEY_verify_init(ctx)
                     : op == Op::Encrypt ? EVP_PKEY_encrypt_init(ctx)
                                         : EVP_PKEY_decrypt_init(ctx);
    if (init != 1) {
        EVP_PKEY_CTX_free(ctx);
        return fail(state, "EVP init");
    }
    // Holds the largest result of the four operations: the 1,024-byte message encrypted, with room
    // for the point, hash and DER framing around it.
    Bytes out(kLong + 256);
    for (auto _ : state) {
        // Goes in as the buffer's capacity and comes back as the length written, so it is set
        // again for each call. Otherwise a short result would leave too little room for a longer
        // one in the next round.
        size_t len = out.size();
        int rc = 0;
        // op is a template argument, so the choice is fixed for each registered benchmark.
        switch (op) {
        case Op::Sign: rc = EVP_PKEY_sign(ctx, out.data(), &len, kDigest.data(), 32); break;
        case Op::Verify:
            rc = EVP_PKEY_verify(ctx, k.sig.data(), k.sig.size(), kDigest.data(), 32);
            break;
        case Op::Encrypt: rc = EVP_PKEY_encrypt(ctx, out.data(), &len, kMessage.data(), size); break;
        case Op::Decrypt: rc = EVP_PKEY_decrypt(ctx, out.data(), &len, cipher.data(), cipher.size()); break;
        }
        if (rc != 1) {
            EVP_PKEY_CTX_free(ctx);
            return fail(state, "EVP operation");
        }
    }
    EVP_PKEY_CTX_free(ctx);
}

// Starts the module's generator the way the card layer does, with its log in a scratch folder.
bool startGenerator(std::filesystem::path &scratch)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "sealkit-sm2-XXXXXX").string();
    // Fills in the X characters in place, so pattern holds the real folder name afterwards. On
    // failure scratch stays empty.
    if (!mkdtemp(pattern.data()))
        return false;
    scratch = pattern;
    uint8_t entropy[32];
    uint32_t length = sizeof(entropy);
    // Each step relies on the one before it: the folder for the log, the context, the entropy,
    // then seeding the context with it. Evaluation stops at the first failure.
    return vlt_set_working_path(scratch.c_str()) == 0 && init_rbg_context() == RBG_OK &&
           rbg_get_entropy(entropy, &length) == RBG_OK &&
           rbg_set_context(entropy, length) == RBG_OK;
}

} // namespace

// The reporter splits these names at the slash, so both sides of an operation need exactly the
// same text before it.
BENCHMARK(keygenSealkit)->Name("SM2-keygen/sealkit");
BENCHMARK(keygenOpenSsl)->Name("SM2-keygen/openssl");
BENCHMARK(signSealkit)->Name("SM2-sign/sealkit");
BENCHMARK_TEMPLATE(opOpenSsl, Op::Sign)->Name("SM2-sign/openssl");
BENCHMARK(verifySealkit)->Name("SM2-verify/sealkit");
BENCHMARK_TEMPLATE(opOpenSsl, Op::Verify)->Name("SM2-verify/openssl");
BENCHMARK_TEMPLATE(encryptSealkit, kShort)->Name("SM2-encrypt-32/sealkit");
BENCHMARK_TEMPLATE(opOpenSsl, Op::Encrypt, kShort)->Name("SM2-encrypt-32/openssl");
BENCHMARK_TEMPLATE(encryptSealkit, kLong)->Name("SM2-encrypt-1024/sealkit");
BENCHMARK_TEMPLATE(opOpenSsl, Op::Encrypt, kLong)->Name("SM2-encrypt-1024/openssl");
BENCHMARK_TEMPLATE(decryptSealkit, kShort)->Name("SM2-decrypt-32/sealkit");
BENCHMARK_TEMPLATE(opOpenSsl, Op::Decrypt, kShort)->Name("SM2-decrypt-32/openssl");
BENCHMARK_TEMPLATE(decryptSealkit, kLong)->Name("SM2-decrypt-1024/sealkit");
BENCHMARK_TEMPLATE(opOpenSsl, Op::Decrypt, kLong)->Name("SM2-decrypt-1024/openssl");

int main(int argc, char **argv)
{
    // Best of several interleaved repetitions by default; flags given on the command line win.
    std::vector<char *> args = BenchRun::withDefaultFlags(argc, argv);
    if (!BenchRun::initialize(args))
        return 1;
    std::filesystem::path scratch;
    // Has to succeed before the benchmarks run: sealkit() and the key generation, signing and
    // encryption loops all draw from this generator.
    if (!startGenerator(scratch)) {
        std::fprintf(stderr, "cannot start the random bit generator\n");
        return 1;
    }
    BenchRun::printLoad("at the start");
    OpsRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchRun::printLoad("at the end");
    benchmark::Shutdown();
    // If a command line filter left out the benchmarks that use them, these calls build the keys
    // now. The generator must therefore still be running, which is why it is released afterwards.
    ECC_Release(sealkit().ctx);
    EVP_PKEY_free(openssl().key);
    rbg_clean_context();
    release_rbg_context();
    std::error_code ignored;
    // Removed after the generator has been released, since its log lives there. Errors go into the
    // code and do not change the exit status.
    std::filesystem::remove_all(scratch, ignored);
    return 0;
}
