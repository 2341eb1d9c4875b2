// libsealkit.so against SoftHSM2's module, both loaded as outside callers load them and reached
// through their function lists, on tokens in a temporary folder: session open and close (with
// another session of the slot held open), a digest of 1 KiB (SM3 here; SoftHSM2 has none, so
// SHA-256 there) and 32 random bytes. The report ends with the rates and their ratios.
#include "RatioReporter.h"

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
constexpr CK_ULONG kSoPinLen = sizeof(kSoPin) - 1;
constexpr CK_ULONG kUserPinLen = sizeof(kUserPin) - 1;

// One module with a logged-in session held open on its token.
struct Module {
    CK_FUNCTION_LIST_PTR f = nullptr;
    CK_SLOT_ID slot = 0;
    CK_SESSION_HANDLE held = 0;
    CK_MECHANISM digest {};
    std::string error;
};

Module g_sealkit, g_softhsm;

CK_FUNCTION_LIST_PTR load(const char *path, std::string *error)
{
    void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        *error = dlerror();
        return nullptr;
    }
    auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(library, "C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR f = nullptr;
    if (!get || get(&f) != CKR_OK || f->C_Initialize(nullptr) != CKR_OK) {
        *error = std::string("cannot initialise ") + path;
        return nullptr;
    }
    return f;
}

bool check(Module &m, CK_RV rv, const char *step)
{
    if (rv != CKR_OK && m.error.empty())
        m.error = std::string(step) + " failed " + std::to_string(rv);
    return rv == CKR_OK;
}

void openHeld(Module &m)
{
    if (check(m, m.f->C_OpenSession(m.slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr,
                                     nullptr, &m.held),
              "C_OpenSession"))
        check(m, m.f->C_Login(m.held, CKU_USER, kUserPin, kUserPinLen), "C_Login");
}

// sealkit's working path and SoftHSM2's token folder below `root`; both tokens made.
void setUp(const std::string &root)
{
    ::setenv("XDG_DATA_HOME", (root + "/sealkit").c_str(), 1);
    g_sealkit.f = load(SEALKIT_LIBRARY_PATH, &g_sealkit.error);
    if (g_sealkit.f) {
        auto *list = reinterpret_cast<CK_FUNCTION_LIST_EXTEND *>(g_sealkit.f);
        if (check(g_sealkit, list->C_DevProduce_Extend("bench", kSoPin, kSoPinLen, kUserPin,
                                                        kUserPinLen, &g_sealkit.slot),
                  "C_DevProduce_Extend"))
            openHeld(g_sealkit);
        g_sealkit.digest = {CKM_SM3, nullptr, 0};
    }

    const std::string tokens = root + "/softhsm";
    std::filesystem::create_directories(tokens);
    std::ofstream(root + "/softhsm2.conf") << "directories.tokendir = " << tokens
                                           << "\nobjectstore.backend = file\nlog.level = ERROR\n";
    ::setenv("SOFTHSM2_CONF", (root + "/softhsm2.conf").c_str(), 1);
    Module &h = g_softhsm;
    h.f = load(kSoftHsm, &h.error);
    if (!h.f)
        return;
    CK_UTF8CHAR label[32];
    std::memset(label, ' ', sizeof(label));
    std::memcpy(label, "bench", 5);
    CK_SLOT_ID slots[4];
    CK_ULONG count = 4;
    CK_SESSION_HANDLE so = 0;
    if (!check(h, h.f->C_GetSlotList(CK_FALSE, slots, &count), "C_GetSlotList")
        || !check(h, h.f->C_InitToken(slots[0], kSoPin, kSoPinLen, label), "C_InitToken"))
        return;
    count = 4;
    if (!check(h, h.f->C_GetSlotList(CK_TRUE, slots, &count), "C_GetSlotList") || count == 0)
        return;
    h.slot = slots[0];
    if (check(h, h.f->C_OpenSession(h.slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                                    &so),
              "C_OpenSession")
        && check(h, h.f->C_Login(so, CKU_SO, kSoPin, kSoPinLen), "C_Login SO")
        && check(h, h.f->C_InitPIN(so, kUserPin, kUserPinLen), "C_InitPIN"))
        h.f->C_CloseSession(so);
    openHeld(h);
    h.digest = {CKM_SHA256, nullptr, 0};
}

bool usable(benchmark::State &state, const Module &m)
{
    if (m.f && m.error.empty())
        return true;
    state.SkipWithError(m.error.c_str());
    return false;
}

void openClose(benchmark::State &state, Module &m)
{
    if (!usable(state, m))
        return;
    for (auto _ : state) {
        CK_SESSION_HANDLE s = 0;
        if (m.f->C_OpenSession(m.slot, CKF_SERIAL_SESSION, nullptr, nullptr, &s) != CKR_OK
            || m.f->C_CloseSession(s) != CKR_OK) {
            state.SkipWithError("open or close failed");
            return;
        }
    }
}

void digest(benchmark::State &state, Module &m)
{
    if (!usable(state, m))
        return;
    std::vector<CK_BYTE> data(size_t(state.range(0)), 0x5A);
    CK_BYTE out[64];
    for (auto _ : state) {
        CK_ULONG len = sizeof(out);
        if (m.f->C_DigestInit(m.held, &m.digest) != CKR_OK
            || m.f->C_Digest(m.held, data.data(), data.size(), out, &len) != CKR_OK) {
            state.SkipWithError("digest failed");
            return;
        }
        benchmark::DoNotOptimize(out);
    }
}

void random(benchmark::State &state, Module &m)
{
    if (!usable(state, m))
        return;
    std::vector<CK_BYTE> out(size_t(state.range(0)));
    for (auto _ : state) {
        if (m.f->C_GenerateRandom(m.held, out.data(), out.size()) != CKR_OK) {
            state.SkipWithError("random failed");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
}

void sessionSealkit(benchmark::State &s) { openClose(s, g_sealkit); }
void sessionSoftHsm(benchmark::State &s) { openClose(s, g_softhsm); }
void digestSealkit(benchmark::State &s) { digest(s, g_sealkit); }
void digestSoftHsm(benchmark::State &s) { digest(s, g_softhsm); }
void randomSealkit(benchmark::State &s) { random(s, g_sealkit); }
void randomSoftHsm(benchmark::State &s) { random(s, g_softhsm); }

} // namespace

BENCHMARK(sessionSealkit)->Name("Session/sealkit")->Arg(0);
BENCHMARK(sessionSoftHsm)->Name("Session/softhsm2")->Arg(0);
BENCHMARK(digestSealkit)->Name("Digest/sealkit")->Arg(1024);
BENCHMARK(digestSoftHsm)->Name("Digest/softhsm2")->Arg(1024);
BENCHMARK(randomSealkit)->Name("Random/sealkit")->Arg(32);
BENCHMARK(randomSoftHsm)->Name("Random/softhsm2")->Arg(32);

int main(int argc, char **argv)
{
    char folder[] = "/tmp/sealkit-p11-bench-XXXXXX";
    if (!::mkdtemp(folder))
        return 1;
    setUp(folder);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter("softhsm2", "SoftHSM2");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (Module *m : {&g_sealkit, &g_softhsm})
        if (m->f)
            m->f->C_Finalize(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
