// The children of a version-1 application, whose owner names join the application's and the
// container's names with zero bytes, are loaded by the first connect of a new process: sealkit
// keeps a data object's application attribute whole, inner zero bytes included, so keywell's
// searches by those names find them, and a certificate's two-word label comes back whole. The
// case runs in a process of its own (the registries and the first connect are the process's).
#include "ForkedChild.h"
#include "P11Module.h"
#include "SkfRegistry.h"
#include "TestEnvironment.h"
#include "skf.h"

#include "sealkit_vendor.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <map>
#include <string>

using namespace keywell;

namespace {

struct V1Object {
    std::string application;
    std::string label;
    std::string value;
};

const std::string kZero(1, '\0');

std::string word(uint32_t v)
{
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

// Administrator "111111" (both), 4 of 6 tries; user "222222" then "333333", 5 of 5; rights
// 0x11: the application value in its little-endian words.
std::string applicationValue()
{
    auto pin = [](const std::string &p) { return word(uint32_t(p.size())) + p; };
    return pin("111111") + pin("111111") + word(6) + word(4) + pin("222222") + pin("333333") + word(5) + word(5) +
           word(0x11);
}

void *openSealkit()
{
    return ::dlopen(SEALKIT_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
}

// Produces the token below `work` through keywell and writes the objects with sealkit's own
// PKCS#11 functions, in a child process.
bool writeObjectsInChild(const std::string &work, const std::vector<V1Object> &objects)
{
    return velmora::test::runInChild([&] {
        ASSERT_NE(openSealkit(), nullptr);
        std::string path = work;
        ULONG size = 0;
        ASSERT_EQ(SKF_SetworkingPath(path.data()), 0u);
        ASSERT_EQ(SKF_EnumDev(TRUE, nullptr, &size), SAR_OK);
        sealkit_test::P11Module module(SEALKIT_LIBRARY_PATH);
        CK_SLOT_ID slot = 0;
        CK_ULONG slots = 1;
        CK_SESSION_HANDLE session = 0;
        CK_UTF8CHAR userPin[] = "907531";
        ASSERT_EQ(module->standard.C_GetSlotList(CK_TRUE, &slot, &slots), CKR_OK);
        ASSERT_EQ(module->standard.C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                                                 &session),
                  CKR_OK);
        ASSERT_EQ(module->standard.C_Login(session, CKU_USER, userPin, 6), CKR_OK);
        for (V1Object object : objects) {
            CK_OBJECT_CLASS data = CKO_DATA;
            CK_BBOOL on = CK_TRUE;
            CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &data, sizeof(data)},
                                         {CKA_TOKEN, &on, 1},
                                         {CKA_PRIVATE, &on, 1},
                                         {CKA_APPLICATION, object.application.data(), object.application.size()},
                                         {CKA_LABEL, object.label.data(), object.label.size()},
                                         {CKA_VALUE, object.value.data(), object.value.size()}};
            CK_OBJECT_HANDLE created = 0;
            ASSERT_EQ(module->standard.C_CreateObject(session, attributes, 6, &created), CKR_OK);
        }
    });
}

} // namespace

TEST(TokenObjects, Version1ChildrenAreLoadedByTheFirstConnectOfANewProcess)
{
    ASSERT_TRUE(velmora::test::runInChild([&] {
        const std::string work = velmora::test::newCaseFolder("v1token");
        const std::string fileValue = std::string("\x10\0\0\0\x01\0\0\0", 8) + "v1";
        ASSERT_TRUE(writeObjectsInChild(work, {
            {"SKFApplicationV1.0", "OLD", applicationValue()},
            {"OLD" + kZero + "container", "BOX", "1"},
            {"OLD" + kZero + "file", "NOTES", fileValue},
            // A version-1 certificate's label is two words: first-label flag, sign flag.
            {"OLD" + kZero + "BOX" + kZero + "cert", word(1) + word(1), "V1-SIGN-CERT"},
            {"OLD" + kZero + "BOX" + kZero + "cert", word(0) + word(0), "V1-ENC-CERT"},
            // The part before the zero byte alone names no child of OLD.
            {"OLD", "STRAY", "1"},
        }));

        ASSERT_NE(openSealkit(), nullptr);
        std::string path = work;
        ULONG size = 0;
        ASSERT_EQ(SKF_SetworkingPath(path.data()), 0u);
        ASSERT_EQ(SKF_EnumDev(TRUE, nullptr, &size), SAR_OK);
        char device[] = "HBK_VLTL1";
        DEVHANDLE handle = nullptr;
        ASSERT_EQ(SKF_ConnectDev(device, &handle), SAR_OK);

        const SkfRegistry &registry = SkfRegistry::instance();
        ASSERT_EQ(registry.applications.size(), 1u);
        SKFHandle_a *application = *registry.applications.begin();
        EXPECT_EQ(application->name, "OLD");
        EXPECT_EQ(application->version, 1u);
        ASSERT_EQ(registry.containers.size(), 1u);
        SKFHandle_c *container = *registry.containers.begin();
        EXPECT_EQ(container->name, "BOX");
        EXPECT_EQ(container->application, application);
        ASSERT_EQ(registry.files.size(), 1u);
        SKFHandle_f *file = *registry.files.begin();
        EXPECT_EQ(file->name, "NOTES");
        EXPECT_EQ(std::string(file->content.begin(), file->content.end()), "v1");
        EXPECT_EQ(file->readRights, 0x10u);
        std::map<std::string, SKFHandle_ct *> certificates;
        for (SKFHandle_ct *certificate : registry.certificates)
            certificates[std::string(certificate->value.begin(), certificate->value.end())] = certificate;
        ASSERT_EQ(certificates.size(), 2u);
        SKFHandle_ct *sign = certificates["V1-SIGN-CERT"];
        SKFHandle_ct *enc = certificates["V1-ENC-CERT"];
        ASSERT_TRUE(sign && enc);
        EXPECT_EQ(sign->container, container);
        EXPECT_EQ(sign->firstLabelFlag, 1u);
        EXPECT_EQ(sign->signFlag, 1u);
        EXPECT_EQ(enc->container, container);
        EXPECT_EQ(enc->firstLabelFlag, 0u);
        EXPECT_EQ(enc->signFlag, 0u);
    }));
}
