// libsealkit.so against SoftHSM2's module, both loaded as outside callers load them and reached
// through their function lists, on tokens in a temporary folder. Each operation runs on both
// with the nearest mechanism SoftHSM2 has: 32 random bytes; a session opened and closed (with
// another session of the slot held open); digests of 1 KiB and 1 MiB (SM3 here, SHA-256
// there); 1 MiB encrypted in CBC mode in 32 KiB updates, this module's largest step (SM4 here,
// AES-128 there); a 32-byte digest signed and its signature verified (SM2 here, ECDSA on P-256
// there). Every call includes its init. The repetitions of all operations run interleaved in a
// random order, and the report ends with the median time per call of each side and the ratio,
// sealkit's time over SoftHSM2's.
#include "MedianRatioReporter.h"

#include "sealkit_vendor.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

const char kSoftHsm[] = "/usr/lib/softhsm/libsofthsm2.so";
CK_UTF8CHAR kSoPin[] = "bench-so-pin";
CK_UTF8CHAR kUserPin[] = "bench-user-pin";
// The lengths leave out the terminating zero byte, since PKCS#11 takes PINs as pointer and length:
// 12 here and 14 for the user PIN.
constexpr CK_ULONG kSoPinLen = sizeof(kSoPin) - 1;
constexpr CK_ULONG kUserPinLen = sizeof(kUserPin) - 1;
// 32768 bytes, so 1 MiB takes 32 updates.
constexpr CK_ULONG kChunk = 0x8000;
constexpr int kRepetitions = 9;
constexpr double kMinSeconds = 0.2;
// Variables rather than constants because an attribute holds a non-const pointer to its value, so
// the flag needs an address.
CK_BBOOL yes = CK_TRUE;
CK_BBOOL no = CK_FALSE;
// The cipher mechanisms of both modules point at this array, so it has to live as long as they are
// used.
CK_BYTE iv[16] = {};

// The mechanisms a module runs for the digest, cipher and signature operations, and their names
// in the report.
struct Mechanisms {
    CK_MECHANISM_TYPE digest, cipher, sign;
    const char *digestName, *cipherName, *signName;
};

const Mechanisms kSealkitMechanisms {CKM_SM3, CKM_SM4_CBC, CKM_SM2,
                                     "CKM_SM3", "CKM_SM4_CBC", "CKM_SM2"};
const Mechanisms kSoftHsmMechanisms {CKM_SHA256, CKM_AES_CBC, CKM_ECDSA,
                                     "CKM_SHA256", "CKM_AES_CBC (AES-128)", "CKM_ECDSA (P-256)"};

// One module with a logged-in session held open on its token, and the keys of its operations.
struct Module {
    CK_FUNCTION_LIST_PTR f = nullptr;
    CK_SLOT_ID slot = 0;
    // PKCS#11 logs an application out when its last session on a token closes. This one stays open
    // so that the login and the session keys survive openClose.
    CK_SESSION_HANDLE held = 0;
    Mechanisms names {};
    CK_MECHANISM digest {};
    CK_MECHANISM cipher {};
    CK_MECHANISM sign {};
    CK_OBJECT_HANDLE secret = 0, pub = 0, prv = 0;
    std::vector<CK_BYTE> signature;
    // Empty as long as setup has succeeded. Otherwise it holds the first failure, and usable()
    // skips every benchmark of this module with that text.
    std::string error;
};

// The registered benchmarks keep pointers to these two, so they must outlive the run.
Module g_sealkit, g_softhsm;

CK_FUNCTION_LIST_PTR load(const char *path, std::string *error)
{
    // Both modules export the same C_ function names. RTLD_LOCAL keeps the symbols of one from
    // being used to resolve the other's. The library is not closed after a successful load, so the
    // function list stays valid.
    void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        *error = dlerror();
        return nullptr;
    }
    auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(library, "C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR f = nullptr;
    // The module is already initialised when load() returns, so anything it reads from the
    // environment at that point must be set beforehand.
    if (!get || get(&f) != CKR_OK || f->C_Initialize(nullptr) != CKR_OK) {
        *error = std::string("cannot initialise ") + path;
        return nullptr;
    }
    return f;
}

bool check(Module &m, CK_RV rv, const char *step)
{
    // Only the first failure is kept, because later ones tend to follow from it.
    if (rv != CKR_OK && m.error.empty())
        m.error = std::string(step) + " failed " + std::to_string(rv);
    return rv == CKR_OK;
}

// The bytes not listed are zero. Both sides sign these same 32 bytes as a finished digest; the
// casts at the calls exist because the PKCS#11 functions take non-const pointers.
const CK_BYTE kDigest[32] = {0x5A, 0x01, 0x02};

// Must run before prepare(), which already signs with m.sign.
void use(Module &m, const Mechanisms &names)
{
    m.names = names;
    m.digest = {names.digest, nullptr, 0};
    m.cipher = {names.cipher, iv, sizeof(iv)};
    m.sign = {names.sign, nullptr, 0};
}

// The session held open, the secret key, the key pair and a signature to verify.
void prepare(Module &m, CK_ATTRIBUTE *secret, CK_ULONG secretCount, CK_MECHANISM *secretGen,
             CK_MECHANISM *pairGen, CK_ATTRIBUTE *pub, CK_ULONG pubCount, CK_ATTRIBUTE *prv,
             CK_ULONG prvCount)
{
    // Each step needs the one before it: the login needs a session, and the private key needs the
    // login. The first failure ends the setup, with its step recorded in m.error.
    if (!check(m, m.f->C_OpenSession(m.slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr,
                                      nullptr, &m.held),
               "C_OpenSession")
        || !check(m, m.f->C_Login(m.held, CKU_USER, kUserPin, kUserPinLen), "C_Login"))
        return;
    // Without a generation mechanism the key is created from the value in the template, as on the
    // sealkit side; with one, the module generates it.
    const CK_RV made = secretGen ? m.f->C_GenerateKey(m.held, secretGen, secret, secretCount,
                                                      &m.secret)
                                 : m.f->C_CreateObject(m.held, secret, secretCount, &m.secret);
    if (!check(m, made, "secret key")
        || !check(m, m.f->C_GenerateKeyPair(m.held, pairGen, pub, pubCount, prv, prvCount,
                                            &m.pub, &m.prv),
                  "C_GenerateKeyPair"))
        return;
    CK_ULONG len = 0;
    // A C_Sign with a null buffer only reports the length needed and leaves the operation active.
    // The second C_Sign can therefore finish it without another C_SignInit.
    if (!check(m, m.f->C_SignInit(m.held, &m.sign, m.prv), "C_SignInit")
        || !check(m, m.f->C_Sign(m.held, const_cast<CK_BYTE *>(kDigest), 32, nullptr, &len),
                  "C_Sign"))
        return;
    m.signature.resize(len);
    // The length reported first may be an upper bound, so the vector is cut to what was really
    // written. Verify passes its size as the signature length.
    if (check(m, m.f->C_Sign(m.held, const_cast<CK_BYTE *>(kDigest), 32, m.signature.data(),
                             &len),
              "C_Sign"))
        m.signature.resize(len);
}

void setUpSealkit(const std::string &root)
{
    // The data folder goes into the environment before load(), which runs C_Initialize; set later,
    // it would miss whatever is read there.
    Module &m = g_sealkit;
    ::setenv("XDG_DATA_HOME", (root + "/sealkit").c_str(), 1);
    m.f = load(SEALKIT_LIBRARY_PATH, &m.error);
    if (!m.f)
        return;
    // Only sealkit's list is cast this way: C_DevProduce_Extend is no member of the standard
    // function list.
    auto *list = reinterpret_cast<CK_FUNCTION_LIST_EXTEND *>(m.f);
    // Fills in m.slot and receives the user PIN that prepare() logs in with.
    if (!check(m, list->C_DevProduce_Extend("bench", kSoPin, kSoPinLen, kUserPin, kUserPinLen,
                                            &m.slot),
               "C_DevProduce_Extend"))
        return;
    use(m, kSealkitMechanisms);
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_KEY_TYPE sm4 = CKK_SM4, sm2 = CKK_SM2;
    CK_BYTE value[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    CK_ATTRIBUTE secret[] = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_KEY_TYPE, &sm4, sizeof(sm4)},
                             {CKA_ENCRYPT, &yes, 1}, {CKA_VALUE, value, sizeof(value)}};
    CK_ATTRIBUTE pub[] = {{CKA_TOKEN, &no, 1}, {CKA_KEY_TYPE, &sm2, sizeof(sm2)},
                          {CKA_VERIFY, &yes, 1}};
    CK_ATTRIBUTE prv[] = {{CKA_TOKEN, &no, 1}, {CKA_KEY_TYPE, &sm2, sizeof(sm2)},
                          {CKA_SIGN, &yes, 1}};
    CK_MECHANISM pairGen {CKM_SM2_KEY_PAIR_GEN, nullptr, 0};
    // The counts must match the arrays above. The templates point at locals, which is enough
    // because prepare() is done with them when it returns.
    prepare(m, secret, 4, nullptr, &pairGen, pub, 3, prv, 3);
}

void setUpSoftHsm(const std::string &root)
{
    Module &m = g_softhsm;
    const std::string tokens = root + "/softhsm";
    std::filesystem::create_directories(tokens);
    // The temporary stream closes at the end of this statement, so the configuration is completely
    // written before the module is loaded and reads it.
    std::ofstream(root + "/softhsm2.conf") << "directories.tokendir = " << tokens
                                           << "\nobjectstore.backend = file\nlog.level = ERROR\n";
    ::setenv("SOFTHSM2_CONF", (root + "/softhsm2.conf").c_str(), 1);
    m.f = load(kSoftHsm, &m.error);
    if (!m.f)
        return;
    CK_UTF8CHAR label[32];
    // PKCS#11 wants a token label of exactly 32 bytes, padded with blanks and without a
    // terminating zero.
    std::memset(label, ' ', sizeof(label));
    std::memcpy(label, "bench", 5);
    CK_SLOT_ID slots[4];
    CK_ULONG count = 4;
    CK_SESSION_HANDLE so = 0;
    // CK_FALSE lists slots whether or not a token is present.
    if (!check(m, m.f->C_GetSlotList(CK_FALSE, slots, &count), "C_GetSlotList")
        || !check(m, m.f->C_InitToken(slots[0], kSoPin, kSoPinLen, label), "C_InitToken"))
        return;
    // The count is both input and output: the call above replaced it with the number of slots
    // found, so it goes back to the capacity of the array.
    count = 4;
    if (!check(m, m.f->C_GetSlotList(CK_TRUE, slots, &count), "C_GetSlotList") || count == 0)
        return;
    m.slot = slots[0];
    if (!check(m, m.f->C_OpenSession(m.slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr,
                                      nullptr, &so),
               "C_OpenSession")
        || !check(m, m.f->C_Login(so, CKU_SO, kSoPin, kSoPinLen), "C_Login SO")
        || !check(m, m.f->C_InitPIN(so, kUserPin, kUserPinLen), "C_InitPIN"))
        return;
    // The security officer and the user cannot be logged in at the same time. Closing the only
    // session logs the officer out; otherwise the C_Login in prepare() would be refused.
    m.f->C_CloseSession(so);
    use(m, kSoftHsmMechanisms);
    // In bytes, so this asks for AES-128, whose key is as long as SM4's.
    CK_ULONG keyLen = 16;
    CK_ATTRIBUTE secret[] = {{CKA_TOKEN, &no, 1}, {CKA_ENCRYPT, &yes, 1},
                             {CKA_VALUE_LEN, &keyLen, sizeof(keyLen)}};
    CK_MECHANISM secretGen {CKM_AES_KEY_GEN, nullptr, 0};
    // DER of the OID 1.2.840.10045.3.1.7, prime256v1
    CK_BYTE p256[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
    // The curve is given in the public template only, as PKCS#11 has it for EC key pairs; the
    // private key takes it from there.
    CK_ATTRIBUTE pub[] = {{CKA_TOKEN, &no, 1}, {CKA_EC_PARAMS, p256, sizeof(p256)},
                          {CKA_VERIFY, &yes, 1}};
    CK_ATTRIBUTE prv[] = {{CKA_TOKEN, &no, 1}, {CKA_SIGN, &yes, 1}};
    CK_MECHANISM pairGen {CKM_EC_KEY_PAIR_GEN, nullptr, 0};
    prepare(m, secret, 3, &secretGen, &pairGen, pub, 3, prv, 2);
}

bool usable(benchmark::State &state, const Module &m)
{
    // A module that failed its setup turns its own benchmarks into skipped ones, while the other
    // module is still measured.
    if (m.f && m.error.empty())
        return true;
    state.SkipWithError(m.error.c_str());
    return false;
}

// The loop of one operation: `call` returns false when a call fails.
template <typename Call>
void measure(benchmark::State &state, Module &m, const char *label, Call call)
{
    if (!usable(state, m))
        return;
    for (auto _ : state) {
        if (!call()) {
            state.SkipWithError("a call failed");
            return;
        }
    }
    // Reached only when every call succeeded. The label becomes the mechanism shown in the final
    // table.
    state.SetLabel(label);
}

void random(benchmark::State &state, Module &m)
{
    std::vector<CK_BYTE> out(size_t(state.range(0)));
    measure(state, m, "C_GenerateRandom", [&] {
        const bool ok = m.f->C_GenerateRandom(m.held, out.data(), out.size()) == CKR_OK;
        benchmark::DoNotOptimize(out.data());
        return ok;
    });
}

void openClose(benchmark::State &state, Module &m)
{
    measure(state, m, "C_OpenSession+Close", [&] {
        CK_SESSION_HANDLE s = 0;
        // A failed open ends the expression, so C_CloseSession never gets a handle that was not
        // opened.
        return m.f->C_OpenSession(m.slot, CKF_SERIAL_SESSION, nullptr, nullptr, &s) == CKR_OK
               && m.f->C_CloseSession(s) == CKR_OK;
    });
}

void digest(benchmark::State &state, Module &m)
{
    std::vector<CK_BYTE> data(size_t(state.range(0)), 0x5A);
    CK_BYTE out[64];
    measure(state, m, m.names.digestName, [&] {
        // Set again for each call, because the module overwrites it with the length written.
        CK_ULONG len = sizeof(out);
        const bool ok = m.f->C_DigestInit(m.held, &m.digest) == CKR_OK
                        && m.f->C_Digest(m.held, data.data(), data.size(), out, &len) == CKR_OK;
        benchmark::DoNotOptimize(out);
        return ok;
    });
}

void encrypt(benchmark::State &state, Module &m)
{
    std::vector<CK_BYTE> data(size_t(state.range(0)), 0x5A), out(kChunk + 16);
    measure(state, m, m.names.cipherName, [&] {
        if (m.f->C_EncryptInit(m.held, &m.cipher, m.secret) != CKR_OK)
            return false;
        // Each update passes a full kChunk, so the size has to be a multiple of it. A size of
        // 40000 would read past the end of data in the second step.
        for (size_t at = 0; at < data.size(); at += kChunk) {
            CK_ULONG len = out.size();
            if (m.f->C_EncryptUpdate(m.held, data.data() + at, kChunk, out.data(), &len)
                != CKR_OK)
                return false;
            benchmark::DoNotOptimize(out.data());
        }
        // The final call belongs to the operation: without it the encryption would stay active and
        // the next C_EncryptInit on this session would be refused.
        CK_ULONG len = out.size();
        return m.f->C_EncryptFinal(m.held, out.data(), &len) == CKR_OK;
    });
}

void sign(benchmark::State &state, Module &m)
{
    std::vector<CK_BYTE> out(m.signature.size() + 64);
    measure(state, m, m.names.signName, [&] {
        CK_ULONG len = out.size();
        // The argument is the number of bytes signed and may not exceed the 32 of kDigest.
        return m.f->C_SignInit(m.held, &m.sign, m.prv) == CKR_OK
               && m.f->C_Sign(m.held, const_cast<CK_BYTE *>(kDigest), state.range(0), out.data(),
                              &len)
                      == CKR_OK;
    });
}

void verify(benchmark::State &state, Module &m)
{
    measure(state, m, m.names.signName, [&] {
        // Checks the signature that prepare() made over the same digest with the matching private
        // key. A rejected signature counts as a failed call and stops the benchmark.
        return m.f->C_VerifyInit(m.held, &m.sign, m.pub) == CKR_OK
               && m.f->C_Verify(m.held, const_cast<CK_BYTE *>(kDigest), state.range(0),
                                m.signature.data(), m.signature.size())
                      == CKR_OK;
    });
}

using Operation = void (*)(benchmark::State &, Module &);

// "<operation>/sealkit" and "<operation>/softhsm2" with the argument, in repetitions.
void both(const char *name, Operation operation, int64_t argument)
{
    for (Module *m : {&g_sealkit, &g_softhsm}) {
        const std::string side = m == &g_sealkit ? "/sealkit" : "/softhsm2";
        // The lambda runs long after both() has returned, so it captures the operation and the
        // module pointer by value.
        benchmark::RegisterBenchmark((name + side).c_str(),
                                     [operation, m](benchmark::State &s) { operation(s, *m); })
            ->Arg(argument)
            ->Repetitions(kRepetitions)
            ->MinTime(kMinSeconds)
            ->Unit(benchmark::kMicrosecond);
    }
}

} // namespace

int main(int argc, char **argv)
{
    // A writable array, since mkdtemp replaces the six X characters in place with the name it
    // chose.
    char folder[] = "/tmp/sealkit-p11-bench-XXXXXX";
    if (!::mkdtemp(folder))
        return 1;
    // Both setups run before the benchmarks and outside any timing. A failure here does not end
    // the program.
    setUpSealkit(folder);
    setUpSoftHsm(folder);
    both("Random", random, 32);
    both("Session", openClose, 0);
    both("Digest", digest, 1024);
    both("Digest", digest, 1 << 20);
    both("Encrypt", encrypt, 1 << 20);
    both("Sign", sign, 32);
    both("Verify", verify, 32);
    // The sides' repetitions alternate in a random order unless the caller says otherwise.
    std::vector<char *> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    // Placed right after the program name, ahead of the caller's flags, so that a later one can
    // override it.
    args.insert(args.begin() + 1, interleave);
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    // The first argument has to equal the side name that both() registers, or the table would stay
    // empty.
    MedianRatioReporter reporter("softhsm2", "SoftHSM2");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Setup failures are repeated on standard error after the table. A module whose load() failed
    // has no function list and is not finalised.
    for (Module *m : {&g_sealkit, &g_softhsm}) {
        if (!m->error.empty())
            std::fprintf(stderr, "%s\n", m->error.c_str());
        if (m->f)
            m->f->C_Finalize(nullptr);
    }
    std::error_code ignored;
    // Comes after both modules are finalised, since their tokens live in this folder. An error
    // while deleting is ignored and does not change the exit code.
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
