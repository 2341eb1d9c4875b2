// The exported data functions of the real libsealkit.so on a card produced by the static twin:
// what one writes, the other reads.
#include "smvc_card_ops.h"
#include "vlt_card.h"
#include "vlt_codes.h"

#include "CardHarness.h"
#include "ElfSymbol.h"
#include "Hex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <string>

using namespace sealkit_test;

namespace {

using SaveFn = uint32_t (*)(const uint8_t *, uint32_t, const char *, uint32_t);
using ReadFn = uint32_t (*)(const char *, uint32_t, uint8_t **, uint32_t *);
using FreeFn = void (*)(uint8_t *);
using SetPathFn = uint32_t (*)(const char *);
using InitFn = uint32_t (*)();
using LoadFn = uint32_t (*)(const char *);
using OpenFn = uint32_t (*)(void *);
using VerifyFn = uint32_t (*)(smvc_session *, uint32_t, const uint8_t *, uint32_t);

// The cast is unchecked, so Fn must match the parameter list spelled in the mangled name: LoadFn
// takes a const char * because its name ends in PKc.
template <typename Fn>
Fn local(const void *exported, const char *symbol)
{
    return reinterpret_cast<Fn>(localSymbol(SEALKIT_LIBRARY_PATH, exported, symbol));
}

TEST(DataExports, SavedAndReadThroughTheSharedLibrary)
{
    CardHarness cards;
    ASSERT_EQ(produce("card"), 0u);
    // The twin drops its device context here and loads the card afresh near the end, so its final
    // read cannot come from a context left over from production.
    ASSERT_EQ(vlt_release_dev_ctx(), 0u);

    // RTLD_NOW makes an unresolved symbol fail here instead of at a later call, and RTLD_LOCAL
    // keeps the library's names out of the global lookup scope.
    void *lib = dlopen(SEALKIT_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto save = reinterpret_cast<SaveFn>(dlsym(lib, "p15_save_data"));
    auto read = reinterpret_cast<ReadFn>(dlsym(lib, "p15_read_data"));
    auto release = reinterpret_cast<FreeFn>(dlsym(lib, "p15_free_data"));
    auto setPath = reinterpret_cast<SetPathFn>(dlsym(lib, "vlt_set_working_path"));
    ASSERT_TRUE(save && read && release && setPath);
    // The card layer's life cycle and login are reached by the PKCS#11 functions only.
    const void *any = reinterpret_cast<void *>(save);
    auto init = local<InitFn>(any, "_Z8vlt_initv");
    auto load = local<LoadFn>(any, "_Z12vlt_load_devPKc");
    auto open = local<OpenFn>(any, "_Z9smvc_initPv");
    auto verify = local<VerifyFn>(any, "_Z15smvc_verify_pinP12smvc_sessionjPKhj");
    ASSERT_TRUE(init && load && open && verify);

    // The label travels with an explicit length, 8 for "settings", so the terminating zero is not
    // counted.
    const std::string label = "settings";
    const Bytes value = pattern(300, 9);
    // The arguments themselves are valid, so here the null-pointer code stands for the missing
    // card. After login the same code is expected again, with the null data as its cause.
    EXPECT_EQ(save(value.data(), 300, label.c_str(), 8), SMVC_ERR_NULL_POINTER) << "no card loaded";
    ASSERT_EQ(setPath(cards.work().c_str()), 0u);
    ASSERT_EQ(init(), 0u);
    ASSERT_EQ(load("card"), 0u);
    int reader = 0;
    ASSERT_EQ(open(&reader), 0u);
    smvc_session session {};
    ASSERT_EQ(verify(&session, 1, reinterpret_cast<const uint8_t *>(kTestUserPin.data()), 10), 0u);
    EXPECT_EQ(save(nullptr, 300, label.c_str(), 8), SMVC_ERR_NULL_POINTER);
    ASSERT_EQ(save(value.data(), 300, label.c_str(), 8), 0u);
    uint8_t *out = nullptr;
    uint32_t outLen = 0;
    ASSERT_EQ(read(label.c_str(), 8, &out, &outLen), 0u);
    EXPECT_EQ(toHex(out, outLen), toHex(value));
    // The buffer goes back through the free function of the module that handed it out; the twin's
    // buffer below goes to the twin's own.
    release(out);
    EXPECT_EQ(read(label.c_str(), 8, nullptr, &outLen), SMVC_ERR_NULL_POINTER);

    // The static twin reads the object the shared library wrote.
    ASSERT_EQ(vlt_load_dev("card"), 0u);
    ASSERT_EQ(smvc_init(&reader), 0u);
    ASSERT_EQ(smvc_verify_pin(&session, 1, reinterpret_cast<const uint8_t *>(kTestUserPin.data()), 10), 0u);
    // The pointer still holds the released address, so it is cleared before the next read.
    out = nullptr;
    ASSERT_EQ(p15_read_data(label.c_str(), 8, &out, &outLen), 0u);
    EXPECT_EQ(toHex(out, outLen), toHex(value));
    p15_free_data(out);
    EXPECT_EQ(smvc_release(&reader), 0u);
}

} // namespace
