// libsealkit.so exports exactly the names of its version script, all under its own version
// node, and loads on its own (no undefined symbols of ours).
#include "ElfImage.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <set>
#include <string>

using velmora::test::ElfImage;
using velmora::test::versionScriptExports;

TEST(SealkitLibrary, ExportsExactlyTheVersionScriptNames)
{
    const ElfImage image(SEALKIT_LIBRARY_PATH);
    ASSERT_TRUE(image.valid());
    const std::set<std::string> exported = image.definedDynamicSymbols();
    const std::set<std::string> listed = versionScriptExports(SEALKIT_VERSION_SCRIPT);
    for (const auto &name : exported)
        EXPECT_TRUE(listed.count(name)) << "exported but not listed: " << name;
    for (const auto &name : listed)
        EXPECT_TRUE(exported.count(name)) << "listed but not exported: " << name;
}

TEST(SealkitLibrary, LoadsAndHidesInternalFunctions)
{
    void *handle = dlopen(SEALKIT_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    // Internal algorithms are not reachable by name, mangled or not.
    for (const char *name : {"sm4_crypt_block", "_Z15sm4_crypt_blockPKjPKhPh", "sm3_hash", "ssp_kdf"})
        EXPECT_EQ(dlsym(handle, name), nullptr) << name;
    for (const auto &name : versionScriptExports(SEALKIT_VERSION_SCRIPT))
        EXPECT_NE(dlvsym(handle, name.c_str(), "SEALKIT_1"), nullptr) << name;
    dlclose(handle);
}

// Calls between the library's own exported functions are bound at link time.
TEST(SealkitLibrary, BindsItsOwnFunctionsInternally)
{
    const ElfImage image(SEALKIT_LIBRARY_PATH);
    ASSERT_TRUE(image.valid());
    for (const auto &name : image.ownFunctionsBoundAtLoadTime())
        ADD_FAILURE() << "own function resolved at load time: " << name;
}
